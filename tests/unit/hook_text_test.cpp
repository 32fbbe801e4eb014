// The large render hooks read their input straight from its text when it has
// the usual shape. Whatever the text, the answer (or the error) must be the
// one the hook gives the same text parsed into a tree; and the usual shapes,
// white space and all, must take the straight reading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dispatch.h"
#include "json/reader.h"
#include "json/writer.h"
#include "mod.h"
#include "render/crab_rig.h"
#include "spare_block.h"
#include "world/venue.h"

namespace vandrels {
namespace {

std::string point(Vec3 v) { return json::to_string(to_json(v)); }

std::string records(std::size_t n, std::size_t width, double scale) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) {
        s += i ? ",[" : "[";
        for (std::size_t k = 0; k < width; ++k) {
            if (k) s += ',';
            // Later fields go through float and back, so each is a value a float holds exactly,
            // and narrowing it to float again loses nothing.
            json::append_f64(s, k < 3 ? scale * static_cast<double>((i * 7 + k * 3) % 11) / 11 - 0.5
                                      : static_cast<double>(static_cast<float>(0.3 + 0.05 * k + 0.01 * (i % 9))));
        }
        s += ']';
    }
    return s + "]";
}

struct Document {
    const char *hook;
    std::string text;
    std::string first_number;  // what comes just before a record's first number
};

// Puts a space and a tab after each comma, colon and opening bracket or brace. It does not tell
// characters inside strings apart, which works because no key or string in the documents holds one
// of these four.
std::string spaced(const std::string &text) {
    std::string out = "\n ";
    for (char c : text) {
        out += c;
        if (c == ',' || c == ':' || c == '[' || c == '{') out += " \t";
    }
    return out + "\r\n";
}

TEST(HookText, AnswersAsTheParsedTextDoes) {
    Mod mod;
    auto site = std::make_shared<LaboratorySite>();
    site->lab = {205, 1, -175};
    site->zoo = {280, 2, -170};
    site->lab_portal = add(site->lab, {8, 1.8, 7});
    site->zoo_portal = add(site->zoo, {0, 1.8, 17});
    const Vec3 o = site->zoo_portal;
    for (Vec3 p : {Vec3{o.x - 6, o.y - 6, o.z + 5}, Vec3{o.x + 6, o.y - 6, o.z + 5}, Vec3{o.x, o.y + 6, o.z + 5}})
        site->zoo_vertices.insert(site->zoo_vertices.end(), {float(p.x), float(p.y), float(p.z), 0.5f, 0.6f, 0.7f, 0});
    auto venue = std::make_shared<Venue>();
    venue->laboratory = site;
    mod.world = venue;

    const std::string view = R"({"instances":[{"bramblesnoot":true,"entity":5,"gait":1.1,"laboratory":true,"origin":)" +
                             point(add(o, {0.1, -1.8, 3})) + R"(,"yaw":2}],"laboratory_portals":true,"pitch":0,"position":)" +
                             point(add(site->lab_portal, {0, -0.2, -3})) + R"(,"yaw":3.141592653589793})";
    const std::string crab_instance =
        R"({"crab_pose":{"forward":[0.6,0,0.8],"moving":true,"scale":1.0,"time":7.3,"up":[0,1,0]},"origin":[1,2,3]})";
    // In the second document the key "5" matches the entity of the one instance in view, while "7"
    // has a single record and no instance. The third takes its record count from the rig.
    const Document documents[] = {
        {"Vandrels.ShadeMouse",
         R"({"instance":{"gait":1,"origin":[0,0,0],"yaw":2},"vertices":)" + records(96, 6, 0.4) +
             R"(,"view":{"position":[0,3,1]}})",
         R"("vertices":[[)"},
        {"Vandrels.PortalView",
         R"({"entities":{"5":)" + records(96, 6, 0.4) + R"(,"7":[[0,0,0,1,1,1]]},"origin":[0,0,0],"view":)" + view + "}",
         R"("5":[[)"},
        {"Vandrels.AnimateSilverSpiderCrab",
         R"({"instance":)" + crab_instance + R"(,"vertices":)" + records(crab_rig::VERTICES, 6, 1) + "}",
         R"("vertices":[[)"},
    };

    struct Variant {
        const char *name;
        bool direct;  // the straight reading must take it
        // A plain function pointer, so the lambdas below cannot capture. The variants that need
        // number() therefore return the text unchanged and get their edit in the loop, looked up
        // by name.
        std::string (*change)(const Document &);
    };
    // Swaps the first number of the first record for n, up to the next comma: with n = 1e400,
    // "[[-0.5," becomes "[[1e400," and the rest stays as it was.
    auto number = [](const Document &d, std::string_view n) {
        std::string t = d.text;
        const std::size_t at = t.find(d.first_number) + d.first_number.size();
        return t.replace(at, t.find(',', at) - at, n);
    };
    // Each change has to fit all three documents. The repeated members include both vertices and
    // entities, so whichever one a document uses is named twice; substr(1) drops the opening brace
    // that the new prefix supplies.
    const Variant variants[] = {
        {"as sent", true, [](const Document &d) { return d.text; }},
        {"white space", true, [](const Document &d) { return spaced(d.text); }},
        {"an extra member", true, [](const Document &d) { return R"({"extra":[1,{"y":null}],)" + d.text.substr(1); }},
        {"minus zero", true, [](const Document &d) { return d.text; }},
        {"integer minus zero", true, [](const Document &d) { return d.text; }},
        {"exponent", true, [](const Document &d) { return d.text; }},
        {"beyond the double range", false, [](const Document &d) { return d.text; }},
        {"below the subnormals", false, [](const Document &d) { return d.text; }},
        {"a leading zero", false, [](const Document &d) { return d.text; }},
        {"a bare point", false, [](const Document &d) { return d.text; }},
        {"a point before the exponent", false, [](const Document &d) { return d.text; }},
        {"no digit before the point", false, [](const Document &d) { return d.text; }},
        {"not a number", false, [](const Document &d) { return d.text; }},
        {"a long integer", true, [](const Document &d) { return d.text; }},
        {"a string for a number", false, [](const Document &d) { return d.text; }},
        {"a short record", false, [](const Document &d) { return d.text; }},
        {"a member named twice", false, [](const Document &d) { return d.text.substr(0, d.text.size() - 1) + R"(,"instance":{},"vertices":[],"entities":{}})"; }},
        {"an escaped key", false, [](const Document &d) { return R"({"\u0078":1,)" + d.text.substr(1); }},
        {"text after the end", false, [](const Document &d) { return d.text + "x"; }},
        {"cut short", false, [](const Document &d) { return d.text.substr(0, d.text.size() / 2); }},
        {"no records", false, [](const Document &) { return std::string(R"({"instance":{},"view":{},"origin":[0,0,0]})"); }},
    };
    // The names must match those in variants exactly. A row that matches nothing is never applied,
    // and its variant would then run with the unedited text.
    const std::pair<const char *, const char *> numbers[] = {
        {"minus zero", "-0.0"},               {"integer minus zero", "-0"},         {"exponent", "0.1E+2"},       {"beyond the double range", "1e400"},
        {"below the subnormals", "-1e-400"}, {"a leading zero", "01"},     {"a bare point", "1."},
        {"a point before the exponent", "1.e5"}, {"no digit before the point", ".5"}, {"not a number", "-nan"},
        {"a long integer", "1234567890123456789012"}, {"a string for a number", "\"1\""},
    };

    for (const Document &d : documents) {
        for (const Variant &v : variants) {
            std::string text = v.change(d);
            for (auto [name, n] : numbers)
                if (std::string_view(name) == v.name) text = number(d, n);
            if (std::string_view(v.name) == "a short record") {
                // Leaves the first record with three numbers, [1,2,3], while the one after it
                // keeps six.
                const std::size_t at = text.find(d.first_number) + d.first_number.size();
                text.erase(at, text.find(']', at) - at);
                text.insert(at, "1,2,3");
            }
            SCOPED_TRACE(std::string(d.hook) + ", " + v.name);
            // The outer optional tells whether the straight reading took the text; the result
            // inside it is the hook's answer or error.
            auto direct = dispatch_text(mod, d.hook, text);
            EXPECT_EQ(direct.has_value(), v.direct);
            // A declined text has no answer to compare, so for those variants the check ends here.
            if (!direct) continue;
            auto input = json::parse(text, input_options(d.hook));
            ASSERT_TRUE(input) << input.error();
            auto tree = dispatch(mod, d.hook, std::move(*input));
            // Failing alike is also a pass: if the hook refuses an edited input, both error texts
            // have to be the same.
            ASSERT_EQ(direct->has_value(), tree.has_value()) << (tree ? "" : tree.error());
            if (tree) {
                EXPECT_EQ(std::string((*direct)->view()), std::string(tree->view()));
            } else {
                EXPECT_EQ(direct->error(), tree.error());
            }
        }
    }
    // Hooks without a straight reading always go to the parser.
    EXPECT_FALSE(dispatch_text(mod, "Vandrels.IncenseGeometry", "{}"));
    EXPECT_FALSE(dispatch_text(mod, "Vandrels.NoSuchHook", "{}"));
}

// A large answer's block comes back for the next large answer, once; small
// blocks and huge ones are freed. (LeakSanitizer sees any block lost.)
TEST(SpareBlock, KeepsOneLargeBlockForTheNextAnswer) {
    // Takes the place of a live Mod, since blocks are kept only while one exists. The take that
    // follows empties whatever an earlier test may have left behind.
    spare_block::mod_created();
    (void)spare_block::take();
    // The smallest capacity that is still kept, so the test sits on the boundary. give takes over
    // each block, which is why nothing here calls free.
    const std::size_t large = spare_block::MIN_CAPACITY;
    spare_block::give(std::malloc(64), 64);
    EXPECT_EQ(spare_block::take().capacity(), 0u);
    spare_block::give(std::malloc(large), large);
    spare_block::give(std::malloc(large + 1), large + 1);  // the newer one is kept
    // The extra byte in the capacity shows which of the two blocks came back. The text owns it
    // from here on, so a second take finds nothing.
    json::Text t = spare_block::take();
    EXPECT_EQ(t.capacity(), large + 1);
    EXPECT_TRUE(t.empty());
    t.append("kept");
    EXPECT_EQ(t, "kept");
    EXPECT_EQ(spare_block::take().capacity(), 0u);
    spare_block::give(std::malloc(large), large);
    spare_block::mod_destroyed();
    EXPECT_EQ(spare_block::take().capacity(), 0u);
}

// An engine may free an answer after destroying its last Mod (the module
// stays loaded for that); such a block is freed at once, not kept past the
// module's life. (LeakSanitizer sees a block kept.)
TEST(SpareBlock, KeepsNothingOnceNoModIsAlive) {
    // The pair leaves no Mod alive. The block below has the full minimum capacity, so its size is
    // not the reason it is let go.
    spare_block::mod_created();
    spare_block::mod_destroyed();
    const std::size_t large = spare_block::MIN_CAPACITY;
    spare_block::give(std::malloc(large), large);
    EXPECT_EQ(spare_block::take().capacity(), 0u);
}

}  // namespace
}  // namespace vandrels
