// Command line of kelsrv.
#pragma once
#include "server/config.h"

#include <string>
#include <vector>

namespace kelsrv {

enum class OptionsResult {
    Run,
    Help,
    Error
};

OptionsResult ParseOptions(const std::vector<std::string>& args, ServerConfig& config, std::string& error);
std::string HelpText();

}  // namespace kelsrv
