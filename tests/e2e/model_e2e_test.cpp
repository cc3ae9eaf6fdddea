// The drivers against a model of the language's table semantics: seeded random steps on a
// small table of the stand-in server on 127.0.0.1, both drivers, plain and scrambled;
// after every step the area must show what the model shows. A failure reports the seed,
// the steps up to the first disagreement and the fewest of them that still show it.
//
// Environment (scripts/model_test.sh): KEL_MODEL_SEED runs that one seed, KEL_MODEL_RUNS
// that many random seeds, KEL_MODEL_STEPS steps a seed; without them the fixed seeds run.
#include "client/cache/cache_params.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "platform/runtime/db/areas.h"
#include "tests/e2e/model_children.h"
#include "tests/e2e/model_steps.h"
#include "tests/e2e/model_table.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using model::Scenario;
using model::Step;

// Fixed seeds of the bounded run: the first 24, and random ones that once found a fault
// (a filter on the related record at a landing move; key numbers and counts after a
// changed key or a change of focus; ORDLISTCLEAR after ORDSETFOCUS(0); unique orders that
// listed every duplicate).
const uint32_t kSeeds[] = {1,          2,          3,         4,         5,          6,          7,         8,
                           9,          10,         11,        12,        13,         14,         15,        16,
                           17,         18,         19,        20,        21,         22,         23,        24,
                           1286107261, 4172703012, 686843165, 916229129, 1689273394, 2772130193, 136358624, 1540684466};
// Seeds that found key positions under a filter the client evaluates counting the records
// it hides, in an order and its scope, a key go-to answering .T. where no record is, and a
// key number taken by a key go-to under the server's filter kept once the filter was gone,
// and a skip 0 under a client filter that took a BOF from the order before for key 1.
const uint32_t kKeyPositionSeeds[] = {1597367479, 3502512379, 750698127, 3981346868, 1365558218, 2813796821};
// Seeds that found key counts remembered past another area's commit or a change of the
// memory variable a filter reads, and records read ahead that hid another area's change.
const uint32_t kOtherAreaSeeds[] = {3968524029, 4247315889, 3036888492, 1494767642, 3345807701};
// Steps a seed. The sanitizer build takes half as many, so that its run ends well inside
// ctest's time-out on a machine loaded several times its cores; the watchdog catches a
// step that hangs.
#ifdef KEL_MODEL_HALF_STEPS
constexpr int kSteps = 75;
#else
constexpr int kSteps = 150;
#endif

struct RunKind {
    const char* driver;
    uint32_t scramble;
};

// Where a replay first disagreed with the model.
struct Failure {
    int step;  // index of the step; -1 for the open
    std::string message;
    std::vector<std::string> done;  // what each step called, "" when it did not apply
};

// The kind of disagreement, to keep while shrinking: its first part ("RECNO() is 12, the
// model says 18").
std::string KindOf(const std::string& message) { return message.substr(0, message.find(';')); }

std::optional<uint64_t> EnvNumber(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::strtoull(v, nullptr, 0);
}

class ModelE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<RunKind> {
protected:
    // Runs `steps` from a fresh server with the setup's table; the first disagreement.
    std::optional<Failure> Replay(const Scenario& setup, const std::vector<Step>& steps)
    {
        kel::CacheParams cache = kel::kCacheDefaults;
        cache.size = setup.cacheSize;
        if (cache.size >= 10)
            cache.skip = {1, 3, 5, 10};
        kel::Session().cacheDefaults = cache;
        Start(GetParam().scramble, {model::TableOf(setup.recs), model::TableOf(model::KinRecs(), "KIN"),
                                    model::ChildTable(std::string(GetParam().driver) == "KELCDX"), model::LogTable()});
        if (HasFatalFailure())
            return Failure{-1, "the server did not start", {}};
        ++replays_;
        model::Runner run(
            GetParam().driver, errors_, errorAnswer_, [this] { return Peer(); }, setup);
        std::optional<Failure> failure;
        if (auto e = run.Open()) {
            failure = Failure{-1, *e, {}};
        } else {
            std::vector<std::string> done;
            for (size_t i = 0; i < steps.size() && !failure; ++i) {
                watchdog_.Progress();  // a slow step is no hang
                done.emplace_back();
                if (auto m = run.Run(steps[i], done.back()))
                    failure = Failure{int(i), *m, done};
            }
        }
        EndSession();
        errors_.clear();
        return failure;
    }

    // The other client process, logged in to this replay's server: one process for the whole
    // test, as starting one costs more than a replay.
    e2e::PeerProcess* Peer()
    {
        if (peer_ && peerReplay_ == replays_)
            return peer_.get();
        const std::string port = Hex(server_->Port());
        // A process left with a table of an ended server open may not log in again: a new one.
        for (int tries = 0; tries < 2; ++tries) {
            if (!peer_)
                peer_ = std::make_unique<e2e::PeerProcess>();
            if (peer_->Ask(std::string("login ") + port) == "0") {
                peerReplay_ = replays_;
                return peer_.get();
            }
            peer_.reset();
        }
        return nullptr;
    }

    // Drops steps one at a time while the last step still shows the same kind of
    // disagreement (and no earlier one shows any), within the test's time for shrinking;
    // the steps that are left.
    std::vector<Step> Shrink(const Scenario& setup, std::vector<Step> steps, const std::string& kind)
    {
        const auto until = std::min(shrinkUntil_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
        for (size_t i = 0; i < steps.size() && std::chrono::steady_clock::now() < until;) {
            std::vector<Step> fewer = steps;
            fewer.erase(fewer.begin() + long(i));
            const std::optional<Failure> f = Replay(setup, fewer);
            if (f && size_t(f->step) + 1 == fewer.size() && KindOf(f->message) == kind)
                steps = std::move(fewer);
            else
                ++i;
        }
        return steps;
    }

    static std::string Listing(const Failure& f, const char* indent)
    {
        std::ostringstream out;
        for (size_t i = 0; i < f.done.size(); ++i)
            if (!f.done[i].empty() || int(i) == f.step)
                out << indent << (i + 1) << ". " << (f.done[i].empty() ? "(not applicable)" : f.done[i]) << "\n";
        return out.str();
    }
    static std::string TableText(const Scenario& s)
    {
        std::ostringstream out;
        for (size_t i = 0; i < s.recs.size() && i < 16; ++i) {
            const model::Rec& r = s.recs[i];
            out << "    " << (i + 1) << ": \"" << r.name << "\" " << r.qty << " " << r.price << " "
                << (r.active ? ".T." : ".F.") << " " << r.since << " memo " << r.notes.size()
                << (r.deleted ? " deleted" : "") << "\n";
        }
        if (s.recs.size() > 16)
            out << "    ...\n";
        return out.str();
    }

    // Runs one seed; on a disagreement reports it with the steps that lead there.
    void RunSeed(uint32_t seed, int stepCount)
    {
        const Scenario setup = model::MakeScenario(seed);
        const std::vector<Step> steps = model::MakeSteps(seed, stepCount);
        const std::optional<Failure> failure = Replay(setup, steps);
        if (!failure)
            return;
        std::ostringstream report;
        report << "seed " << seed << " (KEL_MODEL_SEED=" << seed << "), " << GetParam().driver
               << (GetParam().scramble ? " scrambled" : " plain") << ", runtime line " << KEL_RT_SLOTS << ", "
               << (setup.shared ? "shared" : "exclusive") << ", cache " << setup.cacheSize << ", " << setup.recs.size()
               << " records\n"
               << TableText(setup);
        if (failure->step < 0) {
            ADD_FAILURE() << report.str() << "at the open: " << failure->message;
            return;
        }
        report << "step " << (failure->step + 1) << ": " << failure->message << "\n"
               << "  steps up to there:\n"
               << Listing(*failure, "    ");
        const std::vector<Step> prefix(steps.begin(), steps.begin() + failure->step + 1);
        const std::vector<Step> fewest = Shrink(setup, prefix, KindOf(failure->message));
        if (const std::optional<Failure> again = Replay(setup, fewest); again && again->step >= 0)
            report << "  fewest steps that show it (" << again->message << "):\n" << Listing(*again, "    ");
        ADD_FAILURE() << report.str();
    }

    std::unique_ptr<e2e::PeerProcess> peer_;
    uint64_t replays_ = 0, peerReplay_ = 0;
    const std::chrono::steady_clock::time_point shrinkUntil_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
};

TEST_P(ModelE2E, EveryStepAgreesWithTheModel)
{
    const int stepCount = int(EnvNumber("KEL_MODEL_STEPS").value_or(kSteps));
    if (const auto seed = EnvNumber("KEL_MODEL_SEED")) {
        RunSeed(uint32_t(*seed), stepCount);
    } else if (const auto runs = EnvNumber("KEL_MODEL_RUNS")) {
        std::random_device random;
        for (uint64_t i = 0; i < *runs; ++i)
            RunSeed(random(), stepCount);
    } else {
        for (const uint32_t seed : kSeeds)
            RunSeed(seed, stepCount);
        for (const uint32_t seed : kKeyPositionSeeds)
            RunSeed(seed, stepCount);
        for (const uint32_t seed : kOtherAreaSeeds)
            RunSeed(seed, stepCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ModelE2E,
                         ::testing::Values(RunKind{"KELNTX", 0}, RunKind{"KELCDX", 0}, RunKind{"KELNTX", 0xC0FFEE},
                                           RunKind{"KELCDX", 0x5EED}),
                         [](const auto& info) {
                             return std::string(info.param.driver) + (info.param.scramble ? "Scrambled" : "Plain");
                         });

}  // namespace
