#include "server/store/code_page.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace kelsrv {

namespace {

// One conversion state for each thread that converts.
class Converter {
public:
    Converter() : cd_(iconv_open("CP1250", "UTF-8")) {}
    ~Converter()
    {
        if (Ready())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Ready() const { return cd_ != iconv_t(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// The length of the UTF-8 sequence that starts with `lead`.
size_t SequenceLength(unsigned char lead) { return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

}  // namespace

bool ToServerCodePage(std::string_view utf8, std::string& out, std::string& missing)
{
    missing.clear();
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out = utf8;  // ASCII is the same in the page
        return true;
    }
    thread_local Converter converter;
    if (!converter.Ready())
        return false;
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
    out.assign(utf8.size(), '\0');  // no character takes more bytes in the page than in UTF-8
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t outLeft = out.size();
    if (iconv(converter.get(), &in, &inLeft, &to, &outLeft) == size_t(-1)) {
        if (errno == EILSEQ && inLeft > 0) {
            const size_t at = size_t(in - utf8.data());
            missing = std::string(utf8.substr(at, SequenceLength(static_cast<unsigned char>(*in))));
        }
        return false;
    }
    out.resize(out.size() - outLeft);
    return true;
}

}  // namespace kelsrv
