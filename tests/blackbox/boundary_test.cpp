// The entry table, module creation, hook calls and the system frame, seen
// from the engine's side of the boundary.
#include <filesystem>
#include <string>

#include "session.h"
#include "support.h"

namespace {

using namespace blackbox;
namespace abi = vandrels::abi;
using standin::Outcome;

// The entry function is called twice and the addresses are compared, not the contents, so a table
// rebuilt for each call would fail even with equal fields. Each function pointer is then checked
// for null before the last lines call two of them.
TEST(EntryTable, IsVersionOneCompleteAndAlwaysTheSame) {
    ASSERT_TRUE(module_file()) << module_file().error();
    const auto &file = *module_file();
    const abi::API *first = file.entry()();
    EXPECT_EQ(first, file.entry()());
    EXPECT_EQ(first, &file.api());
    EXPECT_EQ(first->version, 1u);
    EXPECT_NE(first->query, nullptr);
    EXPECT_NE(first->create, nullptr);
    EXPECT_NE(first->call, nullptr);
    EXPECT_NE(first->destroy, nullptr);
    EXPECT_NE(first->free_buffer, nullptr);
    // Harmless no-ops the engine may rely on.
    first->destroy(nullptr);
    // A buffer's fields run pointer, length, capacity. This one is empty; the one below points at
    // a stack array with length 5 and capacity 0. Capacity 0 has to mean that there is nothing to
    // release, because handing stack memory to a deallocator would corrupt the heap or end the
    // test process.
    first->free_buffer({nullptr, 0, 0});
    std::uint8_t unowned[5];
    first->free_buffer({unowned, 5, 0});
}

TEST(EntryTable, LoadsFromAPackageWhosePathIsNotAscii) {
    const auto dir = std::filesystem::temp_directory_path() / utf8_path("vandrels-Größe-пакет");
    // A run that stopped early may have left the directory behind, and copy_file without options
    // fails when its target already exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(utf8_path(VANDRELS_PACKAGE_DIR) / VANDRELS_MODULE_NAME, dir / VANDRELS_MODULE_NAME);
    {
        // The inner scope destroys the session before the directory is removed below, so the
        // copied module is no longer in use by it at that point.
        auto session = standin::Session::open(dir);
        ASSERT_TRUE(session) << session.error();
        // u8string yields char8_t, which does not convert to std::string, so the bytes are copied
        // one by one and the expected root keeps its exact UTF-8 form.
        const std::u8string root = dir.u8string();
        std::string root_json;
        vandrels::json::append_string(root_json, std::string(root.begin(), root.end()));
        EXPECT_EQ(session->call("Vandrels.Describe", "{}").text, describe_text(root_json));
    }
    // The error_code overload keeps a failed clean-up from throwing, so a leftover directory
    // cannot turn a passing test into a failing one.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TEST(EntryTable, SessionUsesThePackageDirectoryAsRoot) {
    auto session = standin::Session::open(utf8_path(VANDRELS_PACKAGE_DIR));
    ASSERT_TRUE(session) << session.error();
    std::string root_json;
    vandrels::json::append_string(root_json, VANDRELS_PACKAGE_DIR);
    EXPECT_EQ(session->call("Vandrels.Describe", "{}").text, describe_text(root_json));
    // A directory without the module must make open fail, and the error has to name the module
    // that was looked for.
    auto missing = standin::Session::open(utf8_path(VANDRELS_PACKAGE_DIR) / "Assets");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find(VANDRELS_MODULE_NAME), std::string::npos) << missing.error();
}

TEST(Create, RejectsInvalidUtf8WithTheFirstFaultDescribed) {
    ASSERT_TRUE(module_file());
    const auto &file = *module_file();
    struct Case {
        std::string_view root;
        const char *text;
    };
    // The index counts the valid bytes before the fault, and the length covers the bytes that
    // still formed a possible sequence. In "a\xE2\x82(" the "a" is valid, E2 82 starts a
    // three-byte character and "(" breaks it: 2 bytes from index 1. ED A0 (a surrogate) and F4 90
    // (beyond U+10FFFF) fail at their second byte, so only the lead byte counts. Text that merely
    // ends too soon, such as "abc\xC3", is "incomplete" instead and gives no length.
    const Case cases[] = {
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\x80/pkg", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"/p\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"ok\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x9F\x98\x80\xFF", "invalid utf-8 sequence of 1 bytes from index 4"},
        {"abc\xC3", "incomplete utf-8 byte sequence from index 3"},
        {"/p\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const Case &c : cases) {
        auto m = standin::ModInstance::create(file, c.root);
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error(), c.text);
    }
    // The error buffer is optional: with a null pointer the same refusal must still return null
    // and write nothing.
    EXPECT_EQ(file.api().create(standin::as_str("\xFF"), nullptr), nullptr);
}

TEST(Create, LeavesTheErrorBufferAloneOnSuccess) {
    ASSERT_TRUE(module_file());
    const abi::API &api = module_file()->api();
    std::uint8_t mark = 0;
    // The values are deliberately impossible for a real buffer, with length 3 above capacity 2 and
    // a pointer to a single local byte. A create that cleared, filled or replaced the buffer on
    // success would therefore show up in one of the three checks below.
    abi::Buffer error{&mark, 3, 2};
    abi::Mod *m = api.create(standin::as_str("/pkg"), &error);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(error.ptr, &mark);
    EXPECT_EQ(error.len, 3u);
    EXPECT_EQ(error.capacity, 2u);
    api.destroy(m);
}

TEST(Describe, ReportsThePackageRootByteForByte) {
    ASSERT_TRUE(module_file());
    const auto &file = *module_file();
    struct Case {
        std::string_view root;
        std::string_view json;
    };
    const Case cases[] = {
        {std::string_view(), R"("")"},  // null pointer, length 0
        {"", R"("")"},
        {"/work/pkg", R"("/work/pkg")"},
        {"a\"b\\c\td\x01/\x7F", R"("a\"b\\c\td\u0001/)" "\x7F\""},
        {"\n\r\b\f\x1F", R"("\n\r\b\f\u001f")"},
        {R"(C:\Spiele\Größe\Über)", R"("C:\\Spiele\\Größe\\Über")"},
        {"/tmp/пакет\"x", R"("/tmp/пакет\"x")"},
        {"{\"not\":\"json\"}", R"("{\"not\":\"json\"}")"},
    };
    standin::Engine engine;
    for (const Case &c : cases) {
        auto m = standin::ModInstance::create(file, c.root);
        ASSERT_TRUE(m) << m.error();
        for (const char *hook : {"Vandrels.Describe", "VandrelsSystem.Describe"}) {
            Outcome o = m->call(engine, hook, "{}");
            EXPECT_EQ(o.status, 0) << hook;
            EXPECT_EQ(o.text, describe_text(c.json)) << hook;
        }
        // The input is ignored, whatever it is.
        EXPECT_EQ(m->call(engine, "Vandrels.Describe", R"([1,{"a":null}])").text, describe_text(c.json));
    }
    // One engine serves every root and both hook names, so an empty log here shows that describing
    // the module asked the engine for nothing in any of the cases.
    EXPECT_EQ(engine.calls().size(), 0u);
}

using Call = ModuleTest;

// Hook name and input are both invalid on purpose. Getting the "not initialized" text instead of a
// UTF-8 or JSON error proves that the missing module is noticed first, with or without an engine.
TEST_F(Call, WithoutAModuleFailsBeforeLookingAtAnything) {
    for (standin::Engine *e : {&engine, static_cast<standin::Engine *>(nullptr)}) {
        Outcome o = standin::call_module(api(), nullptr, e, "\xFF\xFE", "not json");
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.text, "Vandrels is not initialized");
    }
    EXPECT_EQ(standin::call_module_discarding(api(), nullptr, &engine, "Vandrels.Describe", "{}"), 1);
}

TEST_F(Call, RefusesBadHookNamesAndBadInput) {
    struct Case {
        std::string_view hook, input;
        const char *text;      // exact text, or
        const char *contains;  // a part of it
    };
    // The rows fix the order of the checks: the hook name is decoded, then the input is parsed,
    // then the name is looked up. Indexes count bytes of the whole name, so the FF after the nine
    // bytes of "Vandrels." is at index 9. Lookup is exact: a change of case or a trailing space
    // makes another name, and the refusal repeats the name as it was given. Parse errors are
    // matched only by part of their text, which leaves the column and wording free.
    const Case cases[] = {
        {"Vandrels.\xFF", "{}", "invalid utf-8 sequence of 1 bytes from index 9", nullptr},
        {"Vandrels.Describe\xE2\x82", "{}", "incomplete utf-8 byte sequence from index 17", nullptr},
        {"Vandrels.Describe", "", nullptr, "line 1 column"},
        {"Vandrels.Describe", "   ", nullptr, "line 1 column"},
        {"Vandrels.Describe", "{} x", nullptr, "line 1 column"},
        {"Vandrels.Describe", "{\n\"a\":\n}", nullptr, "line 3 column"},
        {"Vandrels.Describe", "{\"a\":\"\xFF\"}", nullptr, "line 1 column"},
        {"Vandrels.Nothing", "{", nullptr, "line 1 column"},  // parsing comes before routing
        {"Vandrels.Incense", "{}", "Vandrels has no hook Vandrels.Incense", nullptr},
        {"vandrels.describe", "{}", "Vandrels has no hook vandrels.describe", nullptr},
        {"Vandrels.Describe ", "{}", "Vandrels has no hook Vandrels.Describe ", nullptr},
        {"Vandrels.Größe", "null", "Vandrels has no hook Vandrels.Größe", nullptr},
        {"", "{}", "Vandrels has no hook ", nullptr},
    };
    for (const Case &c : cases) {
        Outcome o = call(c.hook, c.input);
        EXPECT_EQ(o.status, 1) << c.hook << " / " << c.input;
        if (c.text) {
            EXPECT_EQ(o.text, c.text);
        }
        if (c.contains) {
            EXPECT_NE(o.text.find(c.contains), std::string::npos) << c.input << " gave " << o.text;
        }
        // Checked after each case and not once at the end, so that a refusal which spoils the
        // module is noticed at the case that caused it.
        expect_usable();
    }
}

TEST_F(Call, WithoutAHostTableServesWhatNeedsNoEngine) {
    // A null host table is allowed: a hook that never calls the engine
    // answers as usual, and one that must ask the terrain cannot.
    Outcome visual = standin::call_module(api(), mod->raw(), nullptr, "Vandrels.NpcSpec", "[1,0.5,0.25]");
    EXPECT_EQ(visual.status, 0);
    EXPECT_EQ(visual.text, mod->call(engine, "Vandrels.NpcSpec", "[1,0.5,0.25]").text);
    Outcome offset = standin::call_module(api(), mod->raw(), nullptr, "Vandrels.ParkOffset", "[0,6371000,0]");
    EXPECT_EQ(offset.status, 1);
    // The failed terrain query must end as status 1 with this fixed text; a C++ exception must not
    // leave through the call.
    EXPECT_EQ(offset.text, "Vandrels hook panicked");
    expect_usable();
}

TEST_F(Call, WithoutAnOutputBufferStillRuns) {
    EXPECT_EQ(mod->call_discarding(engine, "Vandrels.Describe", "{}"), 0);
    EXPECT_EQ(mod->call_discarding(engine, "Vandrels.Incense", "{}"), 1);
    // The same hook and input fail in the test above, where no host table is given. Here the
    // engine can answer the terrain queries, so the status is 0 although the result has nowhere to
    // go.
    EXPECT_EQ(mod->call_discarding(engine, "Vandrels.ParkOffset", "[0,6371000,0]"), 0);
    EXPECT_TRUE(engine.buffers().clean());
    expect_usable();
}

TEST(Buffers, OutliveTheModuleThatMadeThem) {
    ASSERT_TRUE(module_file());
    const abi::API &api = module_file()->api();
    abi::Mod *m = api.create(standin::as_str(ROOT), nullptr);
    ASSERT_NE(m, nullptr);
    standin::Engine engine;
    abi::Buffer ok{}, failed{};
    EXPECT_EQ(api.call(m, engine.host_api(), engine.host_context(), standin::as_str("Vandrels.Describe"),
                       standin::as_str("{}"), &ok),
              0);
    EXPECT_EQ(api.call(m, engine.host_api(), engine.host_context(), standin::as_str("Vandrels.Incense"),
                       standin::as_str("{}"), &failed),
              1);
    // Both results are read only after the module is gone, so neither the success text nor the
    // error text may point into memory owned by the module. Releasing them needs just the table.
    api.destroy(m);
    EXPECT_EQ(standin::take_buffer(api, 0, ok).text, describe_text(ROOT_JSON));
    EXPECT_EQ(standin::take_buffer(api, 1, failed).text, "Vandrels has no hook Vandrels.Incense");
}

// --- The system frame.

std::string system_input(std::string_view context, std::string_view input = "null") {
    // Both arguments are spliced in as raw JSON, not quoted, so "{}" gives
    // {"context":{},"input":null}. This lets a test pass malformed shapes, but a string value must
    // bring its own quotes.
    return R"({"context":)" + std::string(context) + R"(,"input":)" + std::string(input) + "}";
}
constexpr std::string_view CONTEXT = R"({"audicle":7,"origin":[0,6371000,0],"output":"saves"})";

using SystemFrame = ModuleTest;

TEST_F(SystemFrame, UnknownSubHooksGetEachSystemsOwnText) {
    struct Case {
        const char *hook, *text;
    };
    // The context is valid in each case, since a bad one would be reported before the sub-hook. An
    // empty sub-hook still belongs to its system, names are case-sensitive, and "Pray.Snapshot" is
    // judged by "Pray" alone.
    const Case cases[] = {
        {"NpcSystem.", "unknown NPC hook"},
        {"NpcSystem.Jump", "unknown NPC hook"},
        {"NpcSystem.step", "unknown NPC hook"},
        {"MonasterySystem.Pray", "unknown monastery hook"},
        {"MonasterySystem.Pray.Snapshot", "unknown monastery hook"},
        {"LaboratorySystem.Explode", "unknown laboratory hook"},
        {"LaboratorySystem.", "unknown laboratory hook"},
        {"SilverSpiderCrabSystem.Snapshot", "unknown silver spider crab hook"},
        {"SilverSpiderCrabSystem.Dance", "unknown silver spider crab hook"},
    };
    for (const Case &c : cases) {
        Outcome o = call(c.hook, system_input(CONTEXT));
        EXPECT_EQ(o.status, 1) << c.hook;
        EXPECT_EQ(o.text, c.text) << c.hook;
    }
    expect_usable();
}

TEST_F(SystemFrame, SubHookEndsAtTheNextDot) {
    // The two outcomes are compared with each other, not with a fixed text, so the test holds
    // whether or not a snapshot succeeds in this setup.
    Outcome plain = call("MonasterySystem.Snapshot", system_input(CONTEXT));
    Outcome dotted = call("MonasterySystem.Snapshot.extra", system_input(CONTEXT));
    EXPECT_EQ(dotted.status, plain.status);
    EXPECT_EQ(dotted.text, plain.text);
    EXPECT_EQ(dotted.text.find("Vandrels has no hook"), std::string::npos) << dotted.text;
}

TEST_F(SystemFrame, ContextIsCheckedOriginFirstThenOutput) {
    struct Case {
        std::string input;
        const char *text;     // exact, or
        const char *prefix;   // how it begins
    };
    // The first three rows have a good origin, so the missing or non-string output is reported.
    // The others have a missing or malformed origin, which wins even when output is absent too.
    // The last two inputs have no context at all and are reported in the same way as a missing
    // origin.
    const Case cases[] = {
        {system_input(R"({"origin":[0,0,0]})"), "mod save directory", nullptr},
        {system_input(R"({"origin":[0,0,0],"output":42})"), "mod save directory", nullptr},
        {system_input(R"({"origin":[0,0,0],"output":["saves"]})"), "mod save directory", nullptr},
        {system_input(R"({"output":"saves"})"), nullptr, "audio vector: "},
        {system_input(R"({})"), nullptr, "audio vector: "},
        {system_input(R"({"origin":[1,2],"output":"saves"})"), nullptr, "audio vector: "},
        {system_input(R"({"origin":"up","output":"saves"})"), nullptr, "audio vector: "},
        {"{}", nullptr, "audio vector: "},
        {"[1,2,3]", nullptr, "audio vector: "},
    };
    for (const char *hook : {"NpcSystem.Step", "MonasterySystem.Snapshot", "LaboratorySystem.Snapshot",
                             "SilverSpiderCrabSystem.Step"}) {
        for (const Case &c : cases) {
            Outcome o = call(hook, c.input);
            EXPECT_EQ(o.status, 1) << hook << " " << c.input;
            if (c.text) {
            EXPECT_EQ(o.text, c.text) << hook << " " << c.input;
        }
            if (c.prefix) {
            EXPECT_TRUE(o.text.starts_with(c.prefix)) << hook << " " << c.input << " gave " << o.text;
        }
        }
    }
    // The context error comes before the sub-hook is looked at.
    EXPECT_EQ(call("NpcSystem.Jump", system_input(R"({"origin":[0,0,0]})")).text, "mod save directory");
    // Every call above was refused while its context was being read, so none of them may have
    // reached the engine.
    EXPECT_TRUE(engine.calls().empty());
    expect_usable();
}

}  // namespace
