/* A reference host for the Vandrels module, in plain C: what an engine has to
 * do to load the module, start it up, run its systems and render hooks for a
 * few frames, and shut it down, with the simplest sound answer to every host
 * method the module calls. It follows docs/hosting.md step by step.
 *
 *   reference_host MODULE-FILE [PACKAGE-ROOT] [--answers DIR]
 *
 * MODULE-FILE is libvandrels.so or vandrels.dll; PACKAGE-ROOT (default: the
 * module file's folder) is the text given to `create`. With --answers, each
 * hook's input and answer are written to DIR/<hook>.input.json and
 * DIR/<hook>.json (DIR must exist; the last call of each hook wins), so that
 * they can be compared with the stand-in engine's.
 *
 * The host plays a flat planet (terrain height 0 everywhere), traces that hit
 * nothing, no water, open caves and no planet edits. It prints one line per
 * hook (status, answer size, an FNV-1a hash of the answer) and at the end
 * the buffer and entity counts; the exit status is 0 only when every buffer
 * was returned exactly once and every entity and audicle was ended.
 */
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "vandrels/abi.h"

#define PLANET_RADIUS 6371000.0

/* ---- a growable text ---------------------------------------------------- */

typedef struct Text {
    char *ptr;
    size_t len, cap;
} Text;

static void die(const char *what) {
    fprintf(stderr, "reference_host: %s\n", what);
    exit(2);
}

static void text_reserve(Text *t, size_t extra) {
    if (t->len + extra + 1 <= t->cap) return;
    size_t cap = t->cap ? t->cap : 256;
    while (cap < t->len + extra + 1) cap *= 2;
    char *p = realloc(t->ptr, cap);
    if (!p) die("out of memory");
    t->ptr = p;
    t->cap = cap;
}

static void text_add(Text *t, const char *s, size_t n) {
    text_reserve(t, n);
    memcpy(t->ptr + t->len, s, n);
    t->len += n;
    t->ptr[t->len] = 0;
}

static void text_printf(Text *t, const char *fmt, ...) {
    va_list a;
    va_start(a, fmt);
    int n = vsnprintf(NULL, 0, fmt, a);
    va_end(a);
    if (n < 0) die("bad format");
    text_reserve(t, (size_t)n);
    va_start(a, fmt);
    vsnprintf(t->ptr + t->len, (size_t)n + 1, fmt, a);
    va_end(a);
    t->len += (size_t)n;
}

/* Appends a string literal. */
#define ADD(t, lit) text_add((t), (lit), sizeof(lit) - 1)

static void text_clear(Text *t) {
    t->len = 0;
    if (t->ptr) t->ptr[0] = 0;
}

/* A double as JSON: 17 significant digits read back to the same value. */
static void text_number(Text *t, double v) { text_printf(t, "%.17g", v); }

static void text_point(Text *t, double x, double y, double z) {
    text_add(t, "[", 1);
    text_number(t, x);
    text_add(t, ",", 1);
    text_number(t, y);
    text_add(t, ",", 1);
    text_number(t, z);
    text_add(t, "]", 1);
}

/* A JSON string: quotes, backslashes and controls escaped. */
static void text_string(Text *t, const char *s) {
    ADD(t, "\"");
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\') {
            char e[2] = {'\\', (char)c};
            text_add(t, e, 2);
        } else if (c < 0x20) {
            text_printf(t, "\\u%04x", c);
        } else {
            text_add(t, (const char *)&c, 1);
        }
    }
    ADD(t, "\"");
}

static int str_is(Str s, const char *lit);

/* ---- the engine side: host methods and their buffers -------------------- */

/* Every response buffer handed to the module, until it comes back through
 * host_free. The module holds at most a few at once. */
typedef struct Engine {
    void **held;
    size_t held_count, held_cap;
    unsigned long long handed_out, returned, bad_returns;
    unsigned long long next_audicle, audicles_created, audicles_cancelled;
    unsigned long long next_entity, entities_created, entities_removed;
    unsigned long long host_calls;
} Engine;

static void hand_out(Engine *e, Buffer *response, const char *text) {
    size_t n = strlen(text);
    uint8_t *p = malloc(n ? n : 1);
    if (!p) die("out of memory");
    memcpy(p, text, n);
    if (e->held_count == e->held_cap) {
        e->held_cap = e->held_cap ? e->held_cap * 2 : 16;
        e->held = realloc(e->held, e->held_cap * sizeof *e->held);
        if (!e->held) die("out of memory");
    }
    e->held[e->held_count++] = p;
    e->handed_out++;
    response->ptr = p;
    response->len = n;
    response->capacity = n ? n : 1;
}

/* The text after `"key":"` in a compact JSON text, up to the closing quote.
 * Enough for the request envelope, whose keys come in a fixed order. */
static size_t string_member(const uint8_t *json, size_t len, const char *key, const uint8_t **value) {
    size_t klen = strlen(key);
    for (size_t i = 0; i + klen + 4 <= len; ++i) {
        if (json[i] == '"' && memcmp(json + i + 1, key, klen) == 0 && json[i + 1 + klen] == '"' &&
            json[i + 2 + klen] == ':' && json[i + 3 + klen] == '"') {
            const uint8_t *start = json + i + 4 + klen;
            size_t n = 0;
            while (start + n < json + len && start[n] != '"') ++n;
            *value = start;
            return n;
        }
    }
    return 0;
}

static int bytes_is(const uint8_t *p, size_t n, const char *lit) {
    return n == strlen(lit) && memcmp(p, lit, n) == 0;
}

/* An engine system hook sent through "Orvane.Invoke". */
static int32_t engine_system(Engine *e, Str request, Buffer *response) {
    const uint8_t *hook = NULL;
    size_t n = string_member(request.ptr, request.len, "hook", &hook);
    char answer[128];
    const char *a = "null";
    if (bytes_is(hook, n, "AudicleSystem.Create")) {
        snprintf(answer, sizeof answer, "{\"audicle\":%llu}", ++e->next_audicle);
        e->audicles_created++;
        a = answer;
    } else if (bytes_is(hook, n, "AudicleSystem.Cancel")) {
        e->audicles_cancelled++;
    } else if (bytes_is(hook, n, "AudicleSystem.Ready") || bytes_is(hook, n, "AudicleSystem.Go") ||
               bytes_is(hook, n, "AudicleSystem.Finish") || bytes_is(hook, n, "AudicleSystem.Resume")) {
        /* success: null */
    } else if (bytes_is(hook, n, "EntitySystem.Create")) {
        snprintf(answer, sizeof answer, "{\"entity\":%llu}", ++e->next_entity);
        e->entities_created++;
        a = answer;
    } else if (bytes_is(hook, n, "EntitySystem.Remove")) {
        e->entities_removed++;
    } else if (bytes_is(hook, n, "WaterSystem.Sample")) {
        a = "{\"occupied\":false}";
    } else if (bytes_is(hook, n, "PlanetSurfaceSystem.Frame")) {
        a = "{\"edits\":null}";
    } else if (bytes_is(hook, n, "CaveSystem.Sample")) {
        a = "{\"normal\":[0.0,1.0,0.0],\"signed_distance\":10.0}";
    } else {
        hand_out(e, response, "this engine has no such system");
        return 1;
    }
    hand_out(e, response, a);
    return 0;
}

static int32_t host_invoke(void *context, Str method, Str request, Buffer *response) {
    Engine *e = context;
    e->host_calls++;
    if (str_is(method, "Orvane.TerrainHeight")) { /* a flat planet */
        hand_out(e, response, "0.0");
        return 0;
    }
    if (str_is(method, "Orvane.Trace")) { /* nothing to hit */
        hand_out(e, response, "null");
        return 0;
    }
    if (str_is(method, "Orvane.Invoke")) return engine_system(e, request, response);
    hand_out(e, response, "this engine has no such method");
    return 1;
}

/* No context: the engine finds its own buffers. A process with several engines
 * would keep one table for all. */
static Engine *the_engine;

static void host_free(Buffer b) {
    Engine *e = the_engine;
    for (size_t i = 0; i < e->held_count; ++i)
        if (e->held[i] == b.ptr) {
            e->held[i] = e->held[--e->held_count];
            free(b.ptr);
            e->returned++;
            return;
        }
    e->bad_returns++; /* never handed out, or returned twice */
}

/* ---- the module side ------------------------------------------------------ */

static const API *api;
static HostApi host_api = {NULL, host_invoke, host_free};
static unsigned long long module_buffers, module_freed;
static const char *answers_dir;
static Text answer;

static Str str_of(const char *s, size_t n) {
    Str r = {(const uint8_t *)s, n};
    return r;
}

static int str_is(Str s, const char *lit) {
    return s.len == strlen(lit) && memcmp(s.ptr, lit, s.len) == 0;
}

static unsigned long long fnv1a(const char *p, size_t n) {
    unsigned long long h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)p[i]) * 1099511628211ull;
    return h;
}

static void write_file(const char *hook, const char *suffix, const char *p, size_t n) {
    Text path = {0};
    text_printf(&path, "%s/%s%s", answers_dir, hook, suffix);
    FILE *f = fopen(path.ptr, "wb");
    if (!f || fwrite(p, 1, n, f) != n || fclose(f) != 0) die("cannot write an answer file");
    free(path.ptr);
}

/* Sends one hook; the answer (or error text) is left in `answer`. */
static int32_t call(Mod *mod, Engine *e, const char *hook, const Text *input) {
    Buffer out = {NULL, 0, 0};
    int32_t status = api->call(mod, &host_api, e, str_of(hook, strlen(hook)), str_of(input->ptr, input->len), &out);
    text_clear(&answer);
    text_add(&answer, (const char *)out.ptr, (size_t)out.len);
    module_buffers++;
    api->free_buffer(out);
    module_freed++;
    printf("%-36s status %d, %10zu bytes, fnv1a %016llx\n", hook, (int)status, answer.len,
           fnv1a(answer.ptr, answer.len));
    if (status != 0) printf("    %s\n", answer.ptr);
    if (answers_dir) {
        write_file(hook, ".input.json", input->ptr, input->len);
        write_file(hook, ".json", answer.ptr, answer.len);
    }
    return status;
}

/* Reads the point [x,y,z] that follows the first `pattern` in a compact
 * answer. */
static int point_after(const char *json, const char *pattern, double p[3]) {
    const char *at = strstr(json, pattern);
    if (!at) return 0;
    char *end;
    at += strlen(pattern);
    for (int i = 0; i < 3; ++i) {
        p[i] = strtod(at, &end);
        if (end == at) return 0;
        at = end + 1;
    }
    return 1;
}

#ifdef _WIN32
static HMODULE lib;
#else
static void *lib;
#endif

static void load_module(const char *file) {
    orvane_mod_v1_fn entry = NULL;
#ifdef _WIN32
    lib = LoadLibraryA(file);
    if (!lib) die("cannot load the module file");
    FARPROC f = GetProcAddress(lib, VANDRELS_ENTRY_SYMBOL);
    memcpy(&entry, &f, sizeof entry);
#else
    lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!lib) die(dlerror());
    void *f = dlsym(lib, VANDRELS_ENTRY_SYMBOL);
    memcpy(&entry, &f, sizeof entry);
#endif
    if (!entry) die("the module file has no " VANDRELS_ENTRY_SYMBOL);
    api = entry();
    if (!api || api->version != 1) die("the module's entry table is not version 1");
}

/* Only once every module object is destroyed and every buffer it made is
 * freed: buffers may outlive the module object, not the library. */
static void unload_module(void) {
#ifdef _WIN32
    FreeLibrary(lib);
#else
    dlclose(lib);
#endif
    lib = NULL;
    api = NULL;
}

int main(int argc, char **argv) {
    const char *module_file = NULL, *root = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--answers") == 0 && i + 1 < argc) answers_dir = argv[++i];
        else if (!module_file) module_file = argv[i];
        else if (!root) root = argv[i];
        else die("usage: reference_host MODULE-FILE [PACKAGE-ROOT] [--answers DIR]");
    }
    if (!module_file) die("usage: reference_host MODULE-FILE [PACKAGE-ROOT] [--answers DIR]");
    Text root_text = {0};
    if (root) text_add(&root_text, root, strlen(root));
    else {
        const char *slash = strrchr(module_file, '/');
#ifdef _WIN32
        const char *back = strrchr(module_file, '\\');
        if (back && (!slash || back > slash)) slash = back;
#endif
        if (slash) text_add(&root_text, module_file, (size_t)(slash - module_file));
        else ADD(&root_text, "");
    }

    load_module(module_file);
    Engine engine = {0};
    the_engine = &engine;

    Buffer error = {NULL, 0, 0};
    Mod *mod = api->create(str_of(root_text.ptr, root_text.len), &error);
    if (!mod) {
        fprintf(stderr, "reference_host: create failed: %.*s\n", (int)error.len, (const char *)error.ptr);
        api->free_buffer(error);
        return 1;
    }
    /* A successful create leaves *error alone: nothing to free. */

    /* The default theatre origin on a flat planet: the highest terrain of the
     * pole and the 197 directions round it is 0, so the origin stands 0.5 m
     * above the radius. "outside" is the ground under (0, -94) plus 0.3. */
    const double origin[3] = {0.0, PLANET_RADIUS + 0.5, 0.0};
    double outside;
    {
        double px = origin[0], py = origin[1], pz = origin[2] - 94.0;
        double l = sqrt(px * px + py * py + pz * pz);
        double dy = py * (1.0 / l);
        outside = (PLANET_RADIUS + 0.0) * dy - origin[1] + 0.3;
    }
    Text in = {0};

    /* Start-up. */
    ADD(&in, "null");
    call(mod, &engine, "Vandrels.Describe", &in);
    int failed = call(mod, &engine, "Mod.Activate", &in) != 0;
    text_clear(&in);
    ADD(&in, "{\"chambers\":[],\"tunnels\":[]}");
    failed |= call(mod, &engine, "Vandrels.CaveProfile", &in) != 0;
    text_clear(&in);
    ADD(&in, "{\"origin\":");
    text_point(&in, origin[0], origin[1], origin[2]);
    ADD(&in, ",\"outside\":");
    text_number(&in, outside);
    text_printf(&in, ",\"seed\":{\"acoustic_triangles\":[],\"ramps\":[],\"solids\":[],\"vertices\":[]}}");
    failed |= call(mod, &engine, "Vandrels.BuildWorld", &in) != 0;
    /* Theatre-local centres from the scene packet, made world points. */
    double lab_portal[3] = {0, 0, 0}, monastery[3] = {0, 0, 0};
    int have_lab = point_after(answer.ptr, "\"lab_portal\":[", lab_portal);
    int have_monastery = point_after(answer.ptr, "\"monastery\":{\"center\":[", monastery);
    for (int i = 0; i < 3; ++i) lab_portal[i] += origin[i], monastery[i] += origin[i];
    text_clear(&in);
    ADD(&in, "null");
    failed |= call(mod, &engine, "Vandrels.BuildCities", &in) != 0;
    if (failed || !have_lab || !have_monastery) {
        fprintf(stderr, "reference_host: start-up failed\n");
        return 1;
    }
    double shaft[4], q[4] = {0, 0, 0, 0};
    if (api->query(4, q, shaft)) printf("%-36s %.3f %.3f %.3f\n", "query 4 (shaft centre)", shaft[0], shaft[1], shaft[2]);

    /* Frames: every system's step, 1/60 s apart, the player standing on the
     * approach walkway (world point), looking along -z. */
    Text context = {0};
    ADD(&context, "{\"audicle\":null,\"origin\":");
    text_point(&context, origin[0], origin[1], origin[2]);
    /* The laboratory's save goes to <output>/Saves/laboratory.json. */
    Text save = {0};
    text_printf(&save, "%s/save", answers_dir ? answers_dir : ".");
    ADD(&context, ",\"output\":");
    text_string(&context, save.ptr);
    ADD(&context, "}");
    free(save.ptr);
    Text player = {0};
    text_point(&player, origin[0], origin[1] + 1.0, origin[2] - 120.0);
    const double dt = 1.0 / 60.0;
    for (int frame = 0; frame < 3; ++frame) {
        text_clear(&in);
        text_printf(&in, "{\"context\":%s,\"input\":{\"dt\":%.17g,\"forward\":[0.0,0.0,-1.0],\"position\":%s,"
                         "\"talk\":false}}", context.ptr, dt, player.ptr);
        failed |= call(mod, &engine, "NpcSystem.Step", &in) != 0;
        text_clear(&in);
        text_printf(&in, "{\"context\":%s,\"input\":{\"view\":{\"forward\":[0.0,0.0,-1.0],\"position\":%s},"
                         "\"window\":{\"flight\":{\"focused\":true,\"phone\":{\"interact\":false}}}}}",
                    context.ptr, player.ptr);
        failed |= call(mod, &engine, "MonasterySystem.Input", &in) != 0;
        text_clear(&in);
        text_printf(&in, "{\"context\":%s,\"input\":{\"dt\":%.17g,\"eye_height\":1.6,\"position\":%s,"
                         "\"talk\":false}}", context.ptr, dt, player.ptr);
        failed |= call(mod, &engine, "LaboratorySystem.Step", &in) != 0;
        text_clear(&in);
        text_printf(&in, "{\"context\":%s,\"input\":{\"dt\":%.17g,\"forward\":[0.0,0.0,-1.0],"
                         "\"move\":[false,false,false,false],\"position\":%s,\"up\":[0.0,1.0,0.0],"
                         "\"water_enabled\":true}}", context.ptr, dt, player.ptr);
        failed |= call(mod, &engine, "SilverSpiderCrabSystem.Step", &in) != 0;
    }

    /* Render hooks. Views: world eye, yaw and pitch in radians, "forward"
     * given to agree with them. */
    text_clear(&in);
    ADD(&in, "[0.2,0.95,1.0]");
    failed |= call(mod, &engine, "Vandrels.NpcSpec", &in) != 0;

    text_clear(&in);
    ADD(&in, "{\"instance\":{\"crab_pose\":{\"forward\":[0.0,0.0,1.0],\"moving\":true,\"scale\":1.0,"
                  "\"time\":0.25,\"up\":[0.0,1.0,0.0]}},\"vertices\":[");
    /* The crab's rig vertices: only their count matters to the pose. */
    for (int i = 0; i < 11316; ++i) {
        if (i) ADD(&in, ",");
        ADD(&in, "[0,0,0,0,0,0]");
    }
    ADD(&in, "]}");
    failed |= call(mod, &engine, "Vandrels.AnimateSilverSpiderCrab", &in) != 0;

    text_clear(&in);
    text_printf(&in, "{\"instance\":{\"gait\":1.0,\"origin\":[0.0,%.17g,0.0],\"yaw\":0.5},"
                     "\"vertices\":[[0,0,0,0.9,0.9,0.9],[0.1,0,0,0.9,0.9,0.9],[0,0.1,0,0.9,0.9,0.9]],"
                     "\"view\":{\"pitch\":0.0,\"position\":[0.0,%.17g,2.0],\"yaw\":0.0}}",
                origin[1], origin[1] + 0.3);
    failed |= call(mod, &engine, "Vandrels.ShadeMouse", &in) != 0;

    text_clear(&in);
    ADD(&in, "{\"entities\":{},\"origin\":");
    text_point(&in, origin[0], origin[1], origin[2]);
    ADD(&in, ",\"view\":{\"forward\":[0.0,0.0,-1.0],\"instances\":[],\"laboratory_portals\":true,"
                  "\"pitch\":0.0,\"position\":");
    text_point(&in, lab_portal[0], lab_portal[1], lab_portal[2] + 4.0);
    ADD(&in, ",\"yaw\":0.0}}");
    failed |= call(mod, &engine, "Vandrels.PortalView", &in) != 0;

    text_clear(&in);
    ADD(&in, "{\"base\":[0.0,0.0,0.0],\"lighter\":[0.25,0.0,0.05],\"now\":300.0,"
                  "\"state\":{\"lit\":0.0},\"view\":{\"forward\":[0.0,-0.6,-0.8],\"pitch\":");
    text_number(&in, -asin(0.6));
    ADD(&in, ",\"position\":[0.0,0.6,0.8],\"yaw\":0.0}}");
    failed |= call(mod, &engine, "Vandrels.IncenseGeometry", &in) != 0;

    /* The altar stands near the monastery's centre: look down at it from 4 m
     * away. */
    text_clear(&in);
    text_printf(&in, "{\"context\":%s,\"input\":{\"forward\":[0.0,-0.6,-0.8],\"pitch\":", context.ptr);
    text_number(&in, -asin(0.6));
    ADD(&in, ",\"position\":");
    text_point(&in, monastery[0], monastery[1] + 3.0, monastery[2] + 4.0);
    ADD(&in, ",\"yaw\":0.0}}");
    failed |= call(mod, &engine, "MonasteryRenderSystem.Frame", &in) != 0;

    /* Shut-down: every system closes, then the module goes. */
    const char *systems[] = {"NpcSystem.Close", "MonasterySystem.Close", "LaboratorySystem.Close",
                             "SilverSpiderCrabSystem.Close"};
    for (size_t i = 0; i < sizeof systems / sizeof *systems; ++i) {
        text_clear(&in);
        text_printf(&in, "{\"context\":%s,\"input\":null}", context.ptr);
        failed |= call(mod, &engine, systems[i], &in) != 0;
    }
    api->destroy(mod);
    unload_module();

    printf("host calls %llu; engine buffers %llu handed out, %llu returned, %llu bad returns, %zu held;"
           " module buffers %llu received, %llu freed\n",
           engine.host_calls, engine.handed_out, engine.returned, engine.bad_returns, engine.held_count,
           module_buffers, module_freed);
    printf("entities %llu created, %llu removed; audicles %llu created, %llu cancelled\n", engine.entities_created,
           engine.entities_removed, engine.audicles_created, engine.audicles_cancelled);
    int clean = engine.handed_out == engine.returned && engine.bad_returns == 0 && engine.held_count == 0 &&
                module_buffers == module_freed && engine.entities_created == engine.entities_removed &&
                engine.audicles_created == engine.audicles_cancelled;
    printf(clean ? "clean: every buffer returned once, every entity removed, every audicle cancelled\n"
                 : "NOT CLEAN\n");
    free(in.ptr);
    free(context.ptr);
    free(player.ptr);
    free(answer.ptr);
    free(root_text.ptr);
    free(engine.held);
    return failed || !clean ? 1 : 0;
}
