// The call command: one hook against the built package, with the start-up
// sequence behind it when the hook reads the world.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "call_command.h"
#include "cli_run.h"
#include "json/writer.h"

namespace {

using namespace standin;
namespace fs = std::filesystem;

// Each test drives the command in one of two ways. Pure pieces such as the JSON layout, the
// bounded reader and the world check are called directly. Whole command lines go through call(),
// which adds the package flag, runs the shared in-process runner and repacks its status and two
// streams into this struct. Input reaches a command either as text served for `-` or as a file
// written to the temporary folder. An rc of -1 means the runner could not open its streams.
struct Answer {
    int rc = -1;
    std::string out, err;
};

// The command line "call ARGS... --package <the built package>", with
// `stdin_text` as its standard input.
Answer call(std::vector<std::string_view> args, const std::string &stdin_text = "") {
    // The package flag goes last, after the caller's arguments. A list that already ends in
    // `--package` therefore yields that flag twice in a row, which one of the refusal cases relies
    // on.
    std::vector<std::string> line{"call"};
    line.insert(line.end(), args.begin(), args.end());
    line.push_back("--package");
    line.push_back(fs::u8path(VANDRELS_PACKAGE_DIR).string());
    const test::Answer a = test::run_cli(line, stdin_text);
    return {a.status, a.out, a.err};
}

// Rewinding matters because the writes leave the position at the end, where a reader would see no
// input. Null comes back when no temporary file could be made, so callers assert on it, and they
// also close the stream.
std::FILE *holding(const std::string &text) {
    std::FILE *f = std::tmpfile();
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
    }
    return f;
}

fs::path scratch(const std::string &name, const std::string &text) {
    const fs::path p = fs::path(::testing::TempDir()) / name;
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the path is handed out. Binary mode keeps the byte count exact, which the size
    // limits depend on.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

TEST(PrettyJson, IndentsContainersAndKeepsScalarsByteForByte) {
    // The layout rule behind these pairs: a list of plain values stays on one line, while a list
    // holding a container puts each element on its own line. So [[1,2],[3]] opens up but [1, 2]
    // inside it does not.
    const struct {
        const char *compact, *pretty;
    } cases[] = {
        {"null", "null"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1.0,-0.0,1e21]", "[1.0, -0.0, 1e21]"},
        {R"({"a":[],"b":{}})", "{\n  \"a\": [],\n  \"b\": {}\n}"},
        {R"({"a":[[1,2],[3]],"b":"x"})", "{\n  \"a\": [\n    [1, 2],\n    [3]\n  ],\n  \"b\": \"x\"\n}"},
        // Brackets, commas, colons and escaped quotes inside strings are text.
        {R"(["[,]:{\"}",{"k\"[":1}])", "[\n  \"[,]:{\\\"}\",\n  {\n    \"k\\\"[\": 1\n  }\n]"},
    };
    for (const auto &c : cases) EXPECT_EQ(pretty_json(c.compact), c.pretty) << c.compact;
}

TEST(CallInput, ReadsOnlyBoundedRegularFiles) {
    const fs::path small = scratch("call_input_small.json", "[1,2,3]");
    // The limit is inclusive: the text is 7 bytes, so 7 accepts it and 6 refuses it.
    EXPECT_EQ(read_call_input(small, 7).value_or("?"), "[1,2,3]");
    auto big = read_call_input(small, 6);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), small.string() + ": input larger than 6 bytes");
    auto dir = read_call_input(fs::path(::testing::TempDir()));
    ASSERT_FALSE(dir);
    EXPECT_TRUE(dir.error().ends_with(": not a regular file")) << dir.error();
    EXPECT_FALSE(read_call_input(fs::path(::testing::TempDir()) / "no_such_input.json"));

    // 70001 bytes against a limit of 70001 must come back whole, and one byte more must fail. On
    // failure the fallback "?" would give a size of 1.
    std::string padded(70001, ' ');
    padded.back() = '1';
    std::FILE *in = holding(padded);
    ASSERT_TRUE(in);
    EXPECT_EQ(read_call_input(in, 70001).value_or("?").size(), 70001u);
    std::fclose(in);
    std::FILE *over = holding(std::string(70002, ' '));
    ASSERT_TRUE(over);
    EXPECT_EQ(read_call_input(over, 70001).error(), "standard input: input larger than 70001 bytes");
    std::fclose(over);
}

TEST(CallCommand, AnswersOrFailsWithTheModuleText) {
    Answer d = call({"Vandrels.Describe"});
    EXPECT_EQ(d.rc, 0) << d.err;
    EXPECT_TRUE(d.out.starts_with(R"({"features":[)")) << d.out;
    EXPECT_TRUE(d.out.ends_with("\"version\":\"0.1.3\"}\n")) << d.out;

    Answer p = call({"Vandrels.NpcSpec", "-", "--pretty"}, "[1, 0.5, 0.25]");
    EXPECT_EQ(p.rc, 0) << p.err;
    EXPECT_TRUE(p.out.starts_with("{\n  \"kind\": \"visual\",\n  \"shader\": \"unlit_surface\",\n")) << p.out;

    // The module's own texts, as it wrote them, with status 1.
    const struct {
        std::vector<std::string_view> args;
        std::string stdin_text, err;
    } failures[] = {
        {{"Vandrels.Nothing"}, "", "Vandrels has no hook Vandrels.Nothing\n"},
        {{"Vandrels.NpcSpec", "-"}, "[1,2]", "invalid length 2, expected an array of length 3\n"},
        {{"Vandrels.Describe", "-"}, "", "unexpected end of input at line 1 column 1\n"},
    };
    // A failing hook leaves standard output empty, so a script reading it cannot mistake the error
    // text for an answer.
    for (const auto &f : failures) {
        Answer r = call(f.args, f.stdin_text);
        EXPECT_EQ(r.rc, 1) << f.err;
        EXPECT_EQ(r.err, f.err);
        EXPECT_EQ(r.out, "");
    }
    // These fail as command lines, hence status 2 instead of the module's 1: no hook, a word too
    // many, an unknown flag, an unknown terrain, and `--package` followed by another flag where
    // its value belongs.
    for (std::vector<std::string_view> bad : {std::vector<std::string_view>{}, {"A", "b", "c"}, {"A", "--fast"},
                                              {"A", "--terrain", "moon"}, {"A", "--package"}})
        EXPECT_EQ(call(bad).rc, 2);
}

TEST(CallCommand, StartsUpFirstWhenTheHookReadsTheWorld) {
    EXPECT_TRUE(hook_needs_world("LaboratorySystem.Step"));
    EXPECT_TRUE(hook_needs_world("Vandrels.PortalView"));
    EXPECT_FALSE(hook_needs_world("Vandrels.BuildWorld"));
    EXPECT_FALSE(hook_needs_world("Vandrels.IncenseGeometry"));

    std::string output;
    // The writer adds the quotes and escapes the folder name, so a path with backslashes still
    // forms valid JSON when spliced in below.
    vandrels::json::append_string(output, ::testing::TempDir());
    const fs::path step = scratch(
        "call_npc_step.json", R"({"context":{"origin":[0,6371000.5,0],"output":)" + output +
                                  R"(},"input":{"dt":0.1,"forward":[0,0,-1],"position":[0,6371001,0],"talk":false}})");
    Answer world = call({"NpcSystem.Step", step.string()});
    EXPECT_EQ(world.rc, 0) << world.err;
    EXPECT_NE(world.out.find(R"("name":"Jun")"), std::string::npos) << world.out;
    // The same step is answered without the start-up, so the hook succeeds with empty lists. This
    // shows that the name found above came from the world.
    Answer none = call({"NpcSystem.Step", step.string(), "--no-world"});
    EXPECT_EQ(none.rc, 0) << none.err;
    EXPECT_EQ(none.out, "{\"capacity\":3,\"caption\":null,\"instances\":[],\"visitors\":[]}\n");
}

}  // namespace
