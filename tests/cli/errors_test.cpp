// Bad input ends efr32sim with status 2 and exactly one line on standard
// error that names what is at fault: the ELF file, the input or trace file,
// or the option.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "files.hpp"
#include "sim_process.hpp"

using namespace cli_test;

namespace {

// Moves the first loadable segment to an address with nothing behind it.
void move_first_segment(Bytes& b, uint32_t address) { put32(b, first_load_header(b) + P_PADDR, address); }

// googletest builds a new fixture for each test, so every test has its own dir_ and file names
// need to be unique only within one test. A test body belongs to a derived class, which could not
// reach protected members through the CliBadInput& that the lambdas take.
class CliBadInput : public ::testing::Test {
public:  // for the case tables' lambdas
    std::string write(const std::string& name, const Bytes& bytes) { return dir_.write(name, bytes); }
    // Patches a copy held in memory and writes it under a new name, so the echo image that other
    // tests run stays as built.
    std::string patched_echo(const std::string& name, const std::function<void(Bytes&)>& patch) {
        Bytes b = read_file(image("echo"));
        patch(b);
        return write(name, b);
    }

    // Status 2 and one line on standard error, naming `culprit`, saying `why`.
    void expect_rejected(const std::vector<std::string>& args, const std::string& culprit, const std::string& why) {
        // An argument list that is accepted fails the status check; the text checks further down
        // match substrings, so the wording around `culprit` and `why` may change freely.
        const Result r = run_sim(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        // A wrong line count returns from this helper only: the checks below are skipped, but a
        // caller's loop goes on to its next case.
        ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        EXPECT_EQ(r.err.rfind("efr32sim: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(culprit), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    }

    TempDir dir_;
};

TEST_F(CliBadInput, ElfFilesThatCannotBeLoaded) {
    struct Case {
        const char* name;
        std::function<std::string(CliBadInput&)> make;
        const char* why;
    };
    // Each row damages one thing, so the expected reason can have one cause. The header patches
    // use ELF's own codes: class 2 is 64-bit, data encoding 2 is big-endian, machine 3 is x86.
    // Machine is a two-byte field, but ARM is 40, whose high byte is already 0, so changing the
    // low byte is enough. The last row keeps the bytes up to the end of the segments and drops
    // whatever follows them.
    const Case cases[] = {
        {"missing", [](CliBadInput& t) { return t.dir_.file("missing.elf"); }, "No such file"},
        {"empty", [](CliBadInput& t) { return t.write("empty.elf", {}); }, "not an ELF file"},
        {"text", [](CliBadInput& t) { return t.write("text.elf", {'h', 'e', 'l', 'l', 'o', '\n'}); }, "not an ELF file"},
        {"64-bit", [](CliBadInput& t) { return t.patched_echo("64.elf", [](Bytes& b) { b[EI_CLASS] = 2; }); }, "64-bit"},
        {"big-endian", [](CliBadInput& t) { return t.patched_echo("be.elf", [](Bytes& b) { b[EI_DATA] = 2; }); },
         "big-endian"},
        {"x86", [](CliBadInput& t) { return t.patched_echo("x86.elf", [](Bytes& b) { b[E_MACHINE] = 3; }); },
         "not ARM"},
        {"segment in peripheral space",
         [](CliBadInput& t) { return t.patched_echo("seg.elf", [](Bytes& b) { move_first_segment(b, 0x40000000); }); },
         "outside flash"},
        {"cut short after its segments",
         [](CliBadInput& t) { return t.patched_echo("cut.elf", [](Bytes& b) { b.resize(end_of_segments(b)); }); },
         "cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is made only when its case runs, and its path doubles as the culprit the
        // message has to name.
        const std::string path = c.make(*this);
        expect_rejected({"--until-idle", path}, path, c.why);
    }
}

TEST_F(CliBadInput, InputAndTraceFilesThatCannotBeUsed) {
    const std::string echo = image("echo");
    const std::string missing = dir_.file("nothing.txt");
    expect_rejected({"--input", missing, "--until-idle", echo}, missing, "cannot open the input");
    // The directory exists, so this must be refused for what it is and not as a missing file.
    expect_rejected({"--input", dir_.path().string(), "--until-idle", echo}, dir_.path().string(), "directory");
    // The parent "no" is never created, so the trace file cannot be created either.
    const std::string no_dir = dir_.file("no/trace.txt");
    expect_rejected({"--trace", no_dir, "--until-idle", echo}, no_dir, "cannot write the trace");
}

TEST_F(CliBadInput, BadOptionsNameTheOption) {
    const std::string echo = image("echo");
    struct Case {
        std::vector<std::string> args;
        const char* culprit;
    };
    // Covers unknown options, missing, empty or out-of-range values, and options that exclude each
    // other. 65536 is one past the highest TCP port, 65535; given as a separate word it is still
    // reported in the joined form, "--gdb=65536". Conflicting pairs are tried in both orders for
    // --budget and --gdb, and the message names them in the same order each time.
    const Case cases[] = {
        {{"--bogus", echo}, "--bogus"},
        {{"--lfxo-reads", "many", echo}, "--lfxo-reads"},
        {{"--lfxo-reads", "0", echo}, "--lfxo-reads"},
        {{"--budget", "-5", echo}, "--budget"},
        {{"--input"}, "--input"},
        {{"--input", "", echo}, "--input"},
        {{"--input=", echo}, "--input="},
        {{"--trace=", echo}, "--trace="},
        {{"--trace", "", echo}, "--trace"},
        {{"--gdb=", echo}, "--gdb="},
        {{"--gdb=65536", echo}, "--gdb=65536"},
        {{"--gdb", "65536", echo}, "--gdb=65536"},
        {{"--budget", "5", "--gdb=0", echo}, "--budget and --gdb"},
        {{"--gdb", "0", "--budget", "5", echo}, "--budget and --gdb"},
        {{"--pty", "--input", "x", echo}, "--pty"},
        {{"--no-lfxo", "--lfxo-reads", "3", echo}, "--lfxo-reads"},
        {{"--until-idle"}, "ELF"},
        {{echo, "second.elf"}, "second.elf"},
        // An unknown option is named before anything it may have displaced.
        {{"-V"}, "-V"},
        {{"--until-idle", "--bogus"}, "--bogus"},
        {{"--pty", "--input", "x", "-V", echo}, "-V"},
        {{"--budget", "many", "--bogus", echo}, "--bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        // Whatever the mistake, the line must also point the user to --help.
        expect_rejected(c.args, c.culprit, "--help");
    }
}

// An output on the same file as the image, the input or another output would
// destroy it: refused before any file is made or cut short.
TEST_F(CliBadInput, OutputsOnTheImageTheInputOrEachOther) {
    const Bytes echo_bytes = read_file(image("echo"));
    const std::string elf = write("echo.elf", echo_bytes);
    const std::string keys = dir_.write("keys", std::string("ab"));
    fs::create_symlink(elf, dir_.file("link.elf"));
    // A hard link is a second name for the same file with no link to follow, so comparing resolved
    // paths would not reveal the collision.
    fs::create_hard_link(elf, dir_.file("hard.elf"));
    fs::create_directory(dir_.file("d"));
    fs::create_directory_symlink(dir_.file("d"), dir_.file("dlink"));
    // The relative target is looked up from the link's own directory, so "dangling" and
    // "target.out" lead to one file although it does not exist yet.
    fs::create_symlink("target.out", dir_.file("dangling"));
    const std::string out = dir_.file("out");
    struct Case {
        std::vector<std::string> args;
        const char* option;  // the output refused
        const char* other;   // what it collides with
        std::string path;    // as named by the option refused
    };
    // Where outputs collide with each other, the one refused comes later on the command line and
    // `other` is the earlier one. With three on the same file, the second is reported against the
    // first, and still in a single line. In the "dlink" row, dlink leads to d, ".." climbs back to
    // the test directory, and "d/./out" ends at the same d/out that --trace names.
    const Case cases[] = {
        {{"--vcd", elf, elf}, "--vcd", "the ELF", elf},
        {{"--coverage", elf, elf}, "--coverage", "the ELF", elf},
        {{"--trace", elf, elf}, "--trace", "the ELF", elf},
        {{"--profile", dir_.file("link.elf"), elf}, "--profile", "the ELF", dir_.file("link.elf")},
        {{"--vcd", dir_.file("hard.elf"), dir_.file("link.elf")}, "--vcd", "the ELF", dir_.file("hard.elf")},
        {{"--trace", keys, "--input", keys, elf}, "--trace", "--input", keys},
        {{"--vcd", out, "--coverage", out, "--profile", out, elf}, "--coverage", "--vcd", out},
        {{"--trace", dir_.file("d/out"), "--vcd", dir_.file("dlink/../d/./out"), elf}, "--vcd", "--trace",
         dir_.file("dlink/../d/./out")},
        {{"--vcd", dir_.file("dangling"), "--profile", dir_.file("target.out"), elf}, "--profile", "--vcd",
         dir_.file("target.out")},
    };
    // The files that would appear if an output were opened before the refusal; opening "dangling"
    // would show up as target.out.
    const char* const made[] = {"out", "d/out", "target.out"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + (" " + c.path));
        std::vector<std::string> args = {"--until-idle"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Option and path are matched as one string, so the path must be reported as it was typed,
        // not in resolved form.
        expect_rejected(args, std::string(c.option) + " " + c.path, c.other);
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message instead of image
        // bytes.
        EXPECT_TRUE(read_file(elf) == echo_bytes) << "the ELF was written";
        EXPECT_EQ(read_text(keys), "ab");
        for (const char* m : made) EXPECT_FALSE(fs::exists(dir_.file(m))) << m << " was made";
        // The next case starts from the same files, whatever this one did.
        write("echo.elf", echo_bytes);
        dir_.write("keys", std::string("ab"));
        for (const char* m : made) fs::remove(dir_.file(m));
    }
}

// Character devices take any number of writers, and "-" is standard output, not a file.
TEST_F(CliBadInput, OutputsThatMayShareADestination) {
    const std::string elf = write("echo.elf", read_file(image("echo")));
    // Two outputs name /dev/null, which the collision check has to let through, while the trace
    // goes to standard output, where the register name is looked for below.
    const Result r = run_sim({"--until-idle", "--trace", "-", "--vcd", "/dev/null", "--profile", "/dev/null", elf});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("USART0_TXDATA"), std::string::npos) << r.out;
}

TEST(CliHelp, HelpAndVersionGoToStandardOutputWithStatusZero) {
    const Result help = run_sim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: efr32sim [OPTION]... ELF\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Exit status"), std::string::npos) << help.out;
    // Only the text before the version number is compared, so a new release does not break the
    // test.
    const Result version = run_sim({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.rfind("efr32sim (efr32-calculator) ", 0), 0u) << version.out;
}

// "--gdb 0 ELF" is "--gdb=0 ELF", not a stray ELF after an ELF named 0.
TEST(CliOptions, GdbPortMayBeTheNextWord) {
    SimProcess sim({"--gdb", "0", image("echo")});
    // Timing out is the pass here: the process is still running after half a second, so it has not
    // rejected its arguments. Had "0" been taken as the ELF, the image would have been a stray
    // second one and the exit immediate.
    EXPECT_EQ(sim.wait(500ms), TIMED_OUT) << sim.err();
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0) << sim.err();
    // Port 0 lets the system pick a free port, so the expected text stops at the colon.
    EXPECT_EQ(sim.err().rfind("efr32sim: GDB server on 127.0.0.1:", 0), 0u) << sim.err();
    EXPECT_EQ(sim.err().find(":3333"), std::string::npos) << sim.err();
}

}  // namespace
