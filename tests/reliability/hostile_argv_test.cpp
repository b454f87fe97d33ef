// efr32sim's option handling under hostile argument vectors: seeded vectors,
// each with at least one defect (unknown or mangled options, bad or missing
// values, conflicts, extra or unusable ELF files, control bytes and huge
// arguments) among otherwise valid flags. Every one must end the real binary
// with status 2 and exactly one line on standard error, never a crash or hang.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "child_process.hpp"
#include "segment_elf.hpp"
#include "soak_check.hpp"
#include "terminal_input.hpp"

namespace fs = std::filesystem;
using rel::Rng;

namespace {

struct Outcome {
    int status = -1;  // exit status, or -1
    int signal = 0;   // the signal that ended it
    bool hung = false;
    std::string out, err;
};

// Runs the program with stdin from /dev/null; kills it after 10 s.
Outcome run(const std::vector<std::string>& args) {
    test_process::ChildProcess child(args);
    const int status = child.wait(std::chrono::seconds(10));
    Outcome o;
    o.hung = status == test_process::TIMED_OUT;
    if (!o.hung && status >= 0) o.status = status;
    if (!o.hung && status < 0) o.signal = -status;
    o.out = child.out();
    o.err = child.err();
    return o;
}

std::string image(const char* name) { return std::string(IMAGES_DIR) + "/" + name + ".elf"; }

// Builds hostile vectors: valid flags and the ELF around the defect, in a
// seeded order; an option stays next to its value.
class Vectors {
public:
    using Group = std::vector<std::string>;
    explicit Vectors(uint64_t seed) : rng_(seed) {}

    // keep_last: the defect must stay at the end (an option that lacks its value).
    std::vector<std::string> make(const std::vector<Group>& defect, bool keep_last = false, bool with_elf = true) {
        static const char* const FLAGS[] = {"--line-rate", "--stats", "--until-idle"};
        std::vector<Group> groups = {{"--until-idle"}};  // bounds the run should a defect ever be accepted
        for (size_t n = rng_.below(4); n > 0; --n) groups.push_back({FLAGS[rng_.below(std::size(FLAGS))]});
        if (with_elf) groups.push_back({image("echo")});
        const size_t free = groups.size() + defect.size() - (keep_last ? 1 : 0);
        groups.insert(groups.end(), defect.begin(), defect.end());
        for (size_t i = free; i > 1; --i) std::swap(groups[i - 1], groups[rng_.below(i)]);
        std::vector<std::string> v = {EFR32SIM};
        for (const Group& g : groups) v.insert(v.end(), g.begin(), g.end());
        return v;
    }
    template <typename T>
    const T& pick(const std::vector<T>& from) { return from[rng_.below(from.size())]; }
    bool chance(unsigned percent) { return rng_.chance(percent); }

private:
    Rng rng_;
};

std::string shown(const std::vector<std::string>& v) {
    std::string s;
    for (size_t i = 1; i < v.size(); ++i) s += (i > 1 ? " " : "") + rel::c_escape(v[i].substr(0, 60));
    return s;
}

// `not_said`: a complaint that must give way to the defect (a missing ELF to an unknown option).
void expect_refused(const std::vector<std::string>& v, const char* not_said = nullptr) {
    SCOPED_TRACE(shown(v));
    const Outcome o = run(v);
    ASSERT_FALSE(o.hung) << "no exit within 10 s";
    ASSERT_EQ(o.signal, 0) << "killed by signal " << o.signal << "; stderr: " << o.err;
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(!o.err.empty() && o.err.back() == '\n' && o.err.find('\n') == o.err.size() - 1)
        << "not one line: " << rel::c_escape(o.err);
    EXPECT_EQ(o.err.rfind("efr32sim: ", 0), 0u) << o.err;
    if (not_said != nullptr) {
        EXPECT_EQ(o.err.find(not_said), std::string::npos) << o.err;
    }
}

constexpr int VECTORS = 24;

class HostileArgv : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef EFR32SIM
        GTEST_SKIP() << "efr32sim is not built";
#endif
    }
};

#ifdef EFR32SIM

TEST_F(HostileArgv, UnknownAndMangledOptions) {
    Vectors vs(1);
    static const std::vector<std::string> names = {
        "--bogus", "-Z", "---", "--=", "--budget=", "--pty=maybe", "--no-lfxo=maybe", "--\xff\xfe",
        "--stats\n--help", "-\x01", "--BUDGET", "--input-", std::string("--n\0x", 4), "--" + std::string(100'000, 'x')};
    for (int i = 0; i < VECTORS; ++i) {
        const bool with_elf = vs.chance(50);
        expect_refused(vs.make({{vs.pick(names)}}, false, with_elf), with_elf ? nullptr : "ELF is required");
    }
}

TEST_F(HostileArgv, BadNumbers) {
    Vectors vs(2);
    static const std::vector<std::string> budgets = {
        "", "0", "-1", "-0", "abc", "1e3", "1.5", "12abc", "\xff", "1\n2", "0x", "--"};
    static const std::vector<std::string> reads = {"0", "-1", "1000000001", "4294967296", "x", "", "2 3"};
    for (int i = 0; i < VECTORS; ++i)
        expect_refused(vs.make({vs.chance(60) ? Vectors::Group{"--budget", vs.pick(budgets)}
                                              : Vectors::Group{"--lfxo-reads", vs.pick(reads)}}));
}

TEST_F(HostileArgv, MissingValuesConflictsAndExtraFiles) {
    Vectors vs(3);
    static const std::vector<std::string> valued = {"--budget", "--lfxo-reads", "--input", "--trace"};
    for (int i = 0; i < VECTORS; ++i) {
        switch (i % 5) {
            case 0: expect_refused(vs.make({{vs.pick(valued)}}, true)); break;
            case 1: expect_refused(vs.make({{"--pty"}, {"--input", image("echo")}})); break;
            case 2: expect_refused(vs.make({{"--no-lfxo"}, {"--lfxo-reads", "3"}})); break;
            case 3: expect_refused(vs.make({{image("rel_seed")}})); break;
            default: expect_refused(vs.make({{"--pty"}})); break;  // --until-idle is always there
        }
    }
    expect_refused({EFR32SIM});
    expect_refused({EFR32SIM, "--until-idle", "--stats"});
}

// Files the front end cannot use, control bytes in their names included.
TEST_F(HostileArgv, UnusableFiles) {
    std::vector<std::string> files = {"/nonexistent/x.elf", "/", "/dev/null", "-", "bad\nname.elf", "\x1b[2J.elf"};
    const fs::path corpus = fs::path(TEST_SOURCE_DIR) / "reliability" / "corpus";
    for (const auto& e : fs::directory_iterator(corpus)) files.push_back(e.path().string());
    Vectors vs(4);
    for (const std::string& f : files) {
        const std::vector<std::string> v = vs.make({{f}}, false, false);
        SCOPED_TRACE(shown(v));
        const Outcome o = run(v);
        ASSERT_FALSE(o.hung);
        ASSERT_EQ(o.signal, 0) << o.err;
        if (o.status == 2) {
            EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "not one line: " << rel::c_escape(o.err);
            EXPECT_EQ(o.out, "");
        } else {
            // Only an image that loads may run; it ends as the board says.
            EXPECT_TRUE(o.status == 0 || o.status == 3) << o.status << ": " << o.err;
        }
    }
}

// Files that are no image are refused at once, from their type, size or first
// bytes: none is read whole, and a FIFO with no writer does not hold the start.
TEST_F(HostileArgv, FilesThatAreNoImageAreRefusedAtOnce) {
    const struct Dir {
        fs::path path = fs::temp_directory_path() / ("efr32sim-files-" + std::to_string(::getpid()));
        Dir() { fs::create_directories(path); }
        ~Dir() { fs::remove_all(path); }
    } temp;
    const fs::path& dir = temp.path;
    const std::string fifo = (dir / "fifo.elf").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse files past the largest image: an ELF header, or nothing, then holes.
    const auto sparse = [&](const char* name, const std::string& head) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << head;
        fs::resize_file(path, 300u << 20);
        return path;
    };
    const std::string elf_header = rel::one_byte_elf_header();
    struct Case {
        std::string file;
        const char* why;
    };
    const Case cases[] = {
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {sparse("huge.elf", elf_header), "larger than"},
        {sparse("zeros.elf", ""), "not an ELF file"},
    };
    for (const Case& c : cases) {
        const Outcome o = run({EFR32SIM, "--until-idle", c.file});
        SCOPED_TRACE(c.file);
        ASSERT_FALSE(o.hung) << "no exit within 10 s";
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_EQ(o.err.rfind("efr32sim: " + c.file + ": ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.why), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "not one line: " << rel::c_escape(o.err);
    }
}

// Numbers past what the option can hold are refused, not clamped; a file name
// with a newline in it still gives one line.
TEST_F(HostileArgv, ValuesPastTheRangeAndControlBytesInNames) {
    Vectors vs(5);
    for (const std::string& n : {std::string("18446744073709551616"), std::string("99999999999999999999999"),
                                 std::string(10'000, '9')})
        expect_refused(vs.make({{"--budget", n}}));
    for (const char* option : {"--input", "--trace"})
        expect_refused(vs.make({{option, "/nonexistent/in\nput"}}));
}

#endif

}  // namespace
