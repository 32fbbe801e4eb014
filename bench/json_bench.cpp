// Reading and writing a vertex-sized document: 11,316 records of six doubles
// with full 17-digit precision, about 1.3 MB of text. Our reader and writer
// side by side with Boost.JSON's DOM parser and a bare std::to_chars loop,
// which together are the floor for this work.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"

namespace {

// With WIDTH this makes 67,896 numbers. plain_buffer() is sized from the same two constants, so
// they can be changed here alone.
constexpr std::size_t RECORDS = 11316;
constexpr std::size_t WIDTH = 6;

// Each record is three positions and three colours, like a vertex. The seed is fixed, so runs of
// the same build read and write the same numbers.
std::vector<double> make_numbers() {
    std::mt19937_64 rng(0x5eed);
    std::uniform_real_distribution<double> position(-2000.0, 2000.0), colour(0.0, 1.0);
    std::vector<double> v;
    v.reserve(RECORDS * WIDTH);
    for (std::size_t r = 0; r < RECORDS; ++r) {
        for (int i = 0; i < 3; ++i) v.push_back(position(rng));
        for (int i = 0; i < 3; ++i) v.push_back(colour(rng));
    }
    return v;
}

const std::vector<double> &numbers() {
    static const std::vector<double> v = make_numbers();
    return v;
}

// Written once by our own writer and kept for the whole run, so both parsers get the very same
// bytes. The first call costs a full write, which is why the benchmarks fetch the text before
// their loops.
const std::string &document() {
    static const std::string text = [] {
        std::string s;
        vandrels::json::JsonWriter(s).f64_records(numbers(), WIDTH);
        return s;
    }();
    return text;
}

// The Boost side's writer: shortest digits of every number, separators and
// brackets, into a buffer allocated once.
std::size_t write_plain(const boost::json::value &doc, std::vector<char> &buf) {
    // Nothing here checks for the end of the buffer, so it must come from plain_buffer(). The
    // document must also have the shape of document(): get_array and get_double do not convert, so
    // a number that Boost parsed as an integer would not do.
    char *p = buf.data();
    *p++ = '[';
    bool first_record = true;
    for (const boost::json::value &rec : doc.get_array()) {
        if (!first_record) *p++ = ',';
        first_record = false;
        *p++ = '[';
        bool first = true;
        for (const boost::json::value &n : rec.get_array()) {
            if (!first) *p++ = ',';
            first = false;
            // The shortest form of a double takes at most 24 characters, so the limit of 32 is not
            // reached and the error code needs no look.
            p = std::to_chars(p, p + 32, n.get_double()).ptr;
        }
        *p++ = ']';
    }
    *p++ = ']';
    return static_cast<std::size_t>(p - buf.data());
}

// 33 per number is the 32 allowed to to_chars and a comma, and each record and the outer array add
// two brackets: 2,240,568 + 22,632 + 2 = 2,263,202 bytes. A record uses only five commas inside,
// so its sixth covers the one between records.
std::vector<char> plain_buffer() { return std::vector<char>(RECORDS * WIDTH * 33 + RECORDS * 2 + 2); }

// Called after the loop, when the iteration count is final. A round trip counts the text once, not
// once for reading and once for writing.
void set_bytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
    state.counters["document_bytes"] = static_cast<double>(document().size());
}

void BM_VandrelsParseWrite(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        auto v = vandrels::json::parse(text);
        // The tree and the text are both made and destroyed within the pass, so their memory is
        // part of the time.
        std::string out = vandrels::json::to_string(*v);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state);
}

void BM_BoostParsePlainWrite(benchmark::State &state) {
    const std::string &text = document();
    // Allocated outside the loop, so the floor's writer pays for no memory.
    std::vector<char> buf = plain_buffer();
    for (auto _ : state) {
        boost::json::value v = boost::json::parse(text);
        benchmark::DoNotOptimize(write_plain(v, buf));
    }
    set_bytes(state);
}

void BM_VandrelsParse(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        auto v = vandrels::json::parse(text);
        benchmark::DoNotOptimize(v->as_array());
    }
    set_bytes(state);
}

void BM_BoostParse(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        boost::json::value v = boost::json::parse(text);
        benchmark::DoNotOptimize(v.if_array());
    }
    set_bytes(state);
}

void BM_VandrelsWrite(benchmark::State &state) {
    // Parsed before the loop, so that only writing is timed.
    const vandrels::json::JsonValue v = *vandrels::json::parse(document());
    for (auto _ : state) {
        std::string out = vandrels::json::to_string(v);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state);
}

void BM_PlainWrite(benchmark::State &state) {
    const boost::json::value v = boost::json::parse(document());
    std::vector<char> buf = plain_buffer();
    for (auto _ : state) benchmark::DoNotOptimize(write_plain(v, buf));
    set_bytes(state);
}

// The module's own hot path: typed arrays in and out, no tree kept.
void BM_VandrelsRecordsRoundTrip(benchmark::State &state) {
    const std::string &text = document();
    std::vector<double> flat;
    for (auto _ : state) {
        // Clearing keeps the capacity, so passes after the first reuse the storage of the flat
        // array, while the tree and the output text are made anew.
        flat.clear();
        auto v = vandrels::json::parse(text);
        (void)vandrels::json::read_f64_records(*v, WIDTH, flat);
        std::string out;
        vandrels::json::JsonWriter(out).f64_records(flat, WIDTH);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state);
}

// Each of ours is followed by its Boost or plain counterpart; the records round trip at the end
// has none and compares with the first pair.
BENCHMARK(BM_VandrelsParseWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostParsePlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VandrelsParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VandrelsWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VandrelsRecordsRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
