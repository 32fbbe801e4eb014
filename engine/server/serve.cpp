// The server runs on one thread: Asio's coroutines for the connections, and
// the play's frames between them, so that the play loop and the module are
// only ever entered from the thread that opened the session. A frame's hooks
// hold the thread for their time; reads and writes go on between frames.
#include "server/serve.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "json/value.h"
#include "json/writer.h"
#include "server/checks.h"
#include "server/feed.h"

extern char **environ;

namespace standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = vandrels::json;
namespace fs = std::filesystem;
using json::JsonValue;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto safely = asio::as_tuple(asio::use_awaitable);
using Stream = beast::tcp_stream;
using Socket = websocket::stream<Stream>;

// Frames queued for the page beyond these are not drawn: a page that cannot
// keep up sees fewer frames rather than older ones.
constexpr std::size_t MAX_QUEUED_FRAMES = 3;
constexpr std::uint64_t MAX_UNSHOWN_FRAMES = 2;
// The page's ground: 2 m cells near the eye, coarser rings out to the far
// plane (about 33,000 triangles), made again 40 m on.
constexpr int GROUND_HALF_CELLS = 32;
constexpr double GROUND_CELL = 2, GROUND_REMESH = 40;
// Drawn and sent at most this often (wall clock), whatever the replay speed.
constexpr auto SEND_EVERY = std::chrono::microseconds(16'667);
// Behind the wall clock by more than this, the pacing lets the rest go
// rather than running frames back to back to catch up.
constexpr auto MAX_LAG = 250ms;

struct Outgoing {
    std::string bytes;
    bool binary = false;
    bool frame = false;  // a frame's state (counts against MAX_QUEUED_FRAMES)
};

// The one player: its socket, what goes out to it, and what it last held.
struct Page {
    explicit Page(Socket s) : ws(std::move(s)), wake(ws.get_executor()), writer_done(ws.get_executor()) {}
    Socket ws;
    std::deque<Outgoing> queue;
    std::size_t queued_frames = 0;
    asio::steady_timer wake, writer_done;
    bool gone = false;      // the page closed or the connection broke
    bool paused = false;    // the page holds the play (no frames, the clock stopped)
    bool closing = false;   // the play is over: close once the queue is out
    bool writer_finished = false;
    server::PageInput input;
    std::uint64_t frames_sent = 0, frames_shown = 0;  // numbered from 1
    std::optional<Vec3d> ground_center;  // theatre-local, of the ground last sent

    void send(std::string bytes, bool binary = false, bool frame = false) {
        if (gone) return;
        queued_frames += frame;
        queue.push_back({std::move(bytes), binary, frame});
        wake.cancel();
    }
};

http::response<http::string_body> plain(http::status status, std::string text, unsigned version) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.body() = std::move(text) + "\n";
    res.prepare_payload();
    return res;
}


class Server {
public:
    Server(Session &session, const Built &built, const ServeOptions &options)
        : session_(session), built_(built), opt_(options), acceptor_(ioc_), signals_(ioc_, SIGINT, SIGTERM) {
        if (opt_.scenario == nullptr) live_ = live_scenario(*built.world);
    }

    int run() {
        boost::system::error_code ec;
        const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), opt_.port);
        acceptor_.open(at.protocol(), ec);
        if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(at, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            print("orvane-standin: cannot listen on 127.0.0.1:" + std::to_string(opt_.port) + ": " + ec.message());
            return 2;
        }
        port_ = acceptor_.local_endpoint().port();
        const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/";
        print(std::string(opt_.scenario ? "Replaying the scenario" : "Serving the venue") + " at " + url +
              " (open it in a browser; Ctrl-C ends)");
        signals_.async_wait([this](const boost::system::error_code &e, int) {
            if (!e) stop();
        });
        asio::co_spawn(ioc_, accept_loop(), asio::detached);
        if (opt_.open) open_browser(url);
        ioc_.run();
        return failed_ ? 1 : 0;
    }

private:
    void print(const std::string &line) {
        if (opt_.print) opt_.print(line);
    }

    // Ctrl-C: the play (if any) ends at its next frame, then the server.
    void stop() {
        stopping_ = true;
        boost::system::error_code ec;
        acceptor_.close(ec);
        if (!player_) ioc_.stop();
    }

    void open_browser(const std::string &url) {
        // No shell between us and the URL; the browser is the desktop's.
        pid_t pid;
        char *argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(url.c_str()), nullptr};
        if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
            print("orvane-standin: could not start xdg-open; open " + url + " by hand");
        else
            std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // xdg-open hands over and leaves
    }

    asio::awaitable<void> accept_loop() {
        while (!stopping_) {
            auto [ec, socket] = co_await acceptor_.async_accept(safely);
            if (ec) {
                if (stopping_ || ec == asio::error::operation_aborted) co_return;
                continue;
            }
            asio::co_spawn(ioc_, connection(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> connection(tcp::socket socket) {
        Stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(8 * 1024);
            parser.body_limit(8 * 1024);
            stream.expires_after(30s);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, safely);
            if (ec) co_return;
            http::request<http::string_body> req = parser.release();
            const std::string host(req[http::field::host]);
            if (!server::host_allowed(host, port_)) {
                co_await write(stream, plain(http::status::forbidden,
                                             "refused: the Host must be 127.0.0.1:" + std::to_string(port_) +
                                                 " or localhost:" + std::to_string(port_),
                                             req.version()));
                co_return;
            }
            if (websocket::is_upgrade(req)) {
                if (req.target() != "/play") {
                    co_await write(stream, plain(http::status::not_found, "no such socket", req.version()));
                    co_return;
                }
                if (!server::origin_allowed(req[http::field::origin], host)) {
                    co_await write(stream, plain(http::status::forbidden,
                                                 "refused: the WebSocket must come from the page at http://" + host,
                                                 req.version()));
                    co_return;
                }
                stream.expires_never();
                co_await websocket_session(Socket(std::move(stream)), std::move(req));
                co_return;
            }
            auto res = respond(req);
            const bool again = res.keep_alive();
            if (!co_await write(stream, std::move(res)) || !again) co_return;
        }
    }

    template <class Response>
    static asio::awaitable<bool> write(Stream &stream, Response res) {
        stream.expires_after(60s);
        auto [ec, n] = co_await http::async_write(stream, res, safely);
        if (!ec && !res.keep_alive()) stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return !ec;
    }

    http::response<http::string_body> respond(const http::request<http::string_body> &req) {
        const unsigned v = req.version();
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return plain(http::status::method_not_allowed, "only GET and HEAD", v);
        std::string body;
        std::string_view type;
        if (req.target() == "/favicon.ico") {
            http::response<http::string_body> none{http::status::no_content, v};
            none.keep_alive(req.keep_alive());
            return none;
        }
        if (req.target() == "/venue.glb") {
            body = opt_.glb;
            type = server::content_type(".glb");
        } else {
            auto file = server::viewer_file(req.target());
            if (!file) return plain(http::status::not_found, "not found", v);
            auto text = read_file(opt_.viewer / *file);
            if (!text) return plain(http::status::not_found, "not found", v);
            body = std::move(*text);
            type = server::content_type(*file);
        }
        http::response<http::string_body> res{http::status::ok, v};
        res.set(http::field::content_type, type);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.set("Cross-Origin-Resource-Policy", "same-origin");
        res.keep_alive(req.keep_alive());
        const std::size_t size = body.size();
        if (req.method() == http::verb::get) res.body() = std::move(body);
        res.prepare_payload();
        if (req.method() == http::verb::head) res.content_length(size);
        return res;
    }

    asio::awaitable<void> websocket_session(Socket ws, http::request<http::string_body> req) {
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Input messages are read a piece at a time (see reader), so this is
        // only the ceiling past which a connection is not worth keeping.
        ws.read_message_max(64 * 1024 * 1024);
        ws.auto_fragment(false);
        auto [ec] = co_await ws.async_accept(req, safely);
        if (ec) co_return;
        if (player_ || stopping_) {
            const std::string why = stopping_ ? "the server is shutting down"
                                              : "another player is playing; try again when that play is over";
            ws.text(true);
            co_await ws.async_write(asio::buffer(server::text_message("refused", why)), safely);
            co_await ws.async_close(websocket::close_reason(websocket::close_code::try_again_later, "another player is playing"),
                                    safely);
            co_return;
        }
        auto p = std::make_shared<Page>(std::move(ws));
        player_ = p;
        asio::co_spawn(ioc_, reader(p), asio::detached);
        asio::co_spawn(ioc_, writer(p), asio::detached);
        co_await play(p);
        player_.reset();
        if (stopping_) ioc_.stop();
    }

    // The page's messages, read a piece at a time so that an oversized one is
    // skipped without being held, answered, and the play goes on.
    asio::awaitable<void> reader(std::shared_ptr<Page> p) {
        beast::flat_buffer piece;
        std::string message;
        bool oversized = false;
        for (;;) {
            auto [ec, n] = co_await p->ws.async_read_some(piece, 1024, safely);
            if (ec) {
                p->gone = true;
                p->wake.cancel();
                co_return;
            }
            if (!oversized) {
                if (message.size() + piece.size() > server::MAX_INPUT_BYTES) {
                    oversized = true;
                    message.clear();
                    message.shrink_to_fit();
                } else {
                    message += beast::buffers_to_string(piece.data());
                }
            }
            piece.consume(piece.size());
            if (!p->ws.is_message_done()) continue;
            if (oversized) {
                p->send(server::text_message("error", "dropped: a message of more than " +
                                                          std::to_string(server::MAX_INPUT_BYTES) + " bytes"));
            } else if (!p->ws.got_text()) {
                p->send(server::text_message("error", "dropped: a binary message (input is JSON text)"));
            } else if (auto m = server::read_message(message); !m) {
                p->send(server::text_message("error", "dropped: " + m.error()));
            } else if (m->paused) {
                p->paused = *m->paused;
            } else if (m->input) {
                p->input = std::move(*m->input);
            } else if (*m->shown <= p->frames_sent) {
                p->frames_shown = std::max(p->frames_shown, *m->shown);
            }
            message.clear();
            oversized = false;
        }
    }

    asio::awaitable<void> writer(std::shared_ptr<Page> p) {
        for (;;) {
            if (p->queue.empty()) {
                if (p->gone) break;
                if (p->closing) {
                    p->ws.async_close(websocket::close_reason(websocket::close_code::normal, "the play is over"),
                                      [p](boost::system::error_code) {});
                    break;
                }
                p->wake.expires_at(Clock::time_point::max());
                co_await p->wake.async_wait(safely);
                continue;
            }
            Outgoing out = std::move(p->queue.front());
            p->queue.pop_front();
            p->ws.binary(out.binary);
            auto [ec, n] = co_await p->ws.async_write(asio::buffer(out.bytes), safely);
            p->queued_frames -= out.frame;
            if (ec) {
                p->gone = true;
                p->queue.clear();
                break;
            }
        }
        p->writer_finished = true;
        p->writer_done.cancel();
    }

    // One play, from the page's arrival to its leaving (or the scenario's
    // end, or Ctrl-C).
    asio::awaitable<void> play(std::shared_ptr<Page> p) {
        const Scenario &sc = opt_.scenario ? *opt_.scenario : live_;
        PlayOptions po;
        po.out = opt_.out;
        po.pictures = false;
        bool live = opt_.scenario == nullptr;
        p->send(server::hello_message(live, live ? std::string() : opt_.scenario_name, po.fps, opt_.speed,
                                      built_.world->origin));
        auto on_line = [this, p](const TimelineLine &l) {
            print(timeline_text(l));
            p->send(server::line_message(l));
        };
        PlayLoop loop(session_, built_, sc, po, on_line);
        bool ok = true;
        if (auto started = loop.start(); !started) {
            on_line({0, "error", started.error()});
            ok = false;
        }
        server::ArrayCache sent;
        std::vector<std::string> captions;
        const double fps = po.fps;
        const auto started = Clock::now();
        auto wall0 = started;
        auto last_sent = Clock::time_point{};
        asio::steady_timer tick(ioc_);
        for (std::uint64_t k = 1; ok && !p->gone && !stopping_; ++k) {
            if (p->paused) {
                const auto paused_at = Clock::now();
                while (p->paused && !p->gone && !stopping_) {
                    tick.expires_after(20ms);
                    co_await tick.async_wait(safely);
                }
                wall0 += Clock::now() - paused_at;
            }
            const auto due = wall0 + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(k) / fps / opt_.speed));
            if (Clock::now() > due + MAX_LAG) wall0 += Clock::now() - due;
            tick.expires_at(due);
            co_await tick.async_wait(safely);
            if (p->gone || stopping_) break;
            if (live) loop.set_control(PlayerControl{p->input.held, p->input.yaw, p->input.pitch});
            const auto now = Clock::now();
            // A page that has not drawn the last frames gets no new one: the
            // hooks are sent for what the page shows, however slow its drawing.
            const bool shown = p->queued_frames < MAX_QUEUED_FRAMES && now - last_sent >= SEND_EVERY &&
                               p->frames_sent - p->frames_shown < MAX_UNSHOWN_FRAMES;
            if (shown) {
                last_sent = now;
                loop.draw_next(p->input.aspect);
            }
            ok = loop.step();
            // A caption goes out as it changes, drawn frame or not: a line
            // the module shows for a moment is not lost between the frames
            // a slow page draws.
            std::vector<std::string> now_captions;
            for (const PlayLoop::SystemState &s : loop.systems())
                if (s.caption) now_captions.push_back(*s.caption);
            if (now_captions != captions) {
                captions = std::move(now_captions);
                p->send(server::captions_message(captions));
            }
            if (loop.scene()) send_frame(*p, loop, *loop.scene(), sent);
        }
        // A replay the page left early has not had the chance to meet its
        // expectations; one played to its end answers for them.
        const bool to_the_end = !ok && !p->gone && !stopping_;
        PlayResult r = loop.finish();
        failed_ = failed_ || r.failed || !r.clean || (to_the_end && !r.unmet.empty());
        std::string end;
        for (const TimelineLine &l : r.timeline)
            if (l.kind == "end") end = l.text;
        p->send(server::end_message(r.clean && !r.failed, end, r.unmet));
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        char rate[96];
        std::snprintf(rate, sizeof rate, " frames in %.1f s (%.0f a second, %llu drawn for the page)", wall,
                      static_cast<double>(r.frames) / std::max(wall, 1e-3), static_cast<unsigned long long>(p->frames_sent));
        print("  " + std::to_string(r.frames) + rate + "; the play is over" +
              (stopping_ ? "" : ", waiting for the next player at http://127.0.0.1:" + std::to_string(port_) + "/"));
        // Let the page have the end before the socket closes.
        p->closing = true;
        p->wake.cancel();
        if (!p->writer_finished) {
            p->writer_done.expires_after(2s);
            co_await p->writer_done.async_wait(safely);
        }
    }

    void send_frame(Page &p, const PlayLoop &loop, const PlayLoop::Scene &scene, server::ArrayCache &sent) {
        const Vec3d origin = built_.world->origin;
        std::vector<std::uint64_t> ids;
        json::Array instances;
        for (std::size_t i = 0; i < scene.extras.meshes.size(); ++i) {
            const MeshInstance &m = scene.extras.meshes[i];
            const std::uint64_t id = scene.entities[i];
            ids.push_back(id);
            if (std::string bin = sent.changed(server::MESH_ARRAY, id, m.vertices); !bin.empty())
                p.send(std::move(bin), true);
            json::Object o;
            o.set("entity", JsonValue(id));
            o.set("lit", JsonValue(m.lit));
            o.set("origin", vector_value(m.origin));
            instances.emplace_back(std::move(o));
        }
        sent.keep_only(ids);
        // The ground, as the pictures draw it, around where the page looks
        // from; made again once the eye has gone a good way from its middle.
        const Vec3d eye = scene.eye - origin;
        if (!p.ground_center || std::hypot(eye.x - p.ground_center->x, eye.z - p.ground_center->z) > GROUND_REMESH) {
            p.ground_center = eye;
            p.send(server::array_message(server::GROUND_ARRAY, 0,
                                         ground_mesh(*built_.world, eye.x, eye.z, 1000, GROUND_HALF_CELLS, GROUND_CELL)),
                   true);
        }
        if (std::string bin = sent.changed(server::OVERLAY_ARRAY, 0, scene.extras.clip_triangles); !bin.empty())
            p.send(std::move(bin), true);

        json::Object frame;
        frame.set("budget", budget(loop.frame_times()));
        json::Array systems;
        for (const PlayLoop::SystemState &s : loop.systems()) {
            json::Object states;
            for (const auto &[name, value] : s.last.states) states.set(name, JsonValue(value));
            json::Object sys;
            sys.set("name", JsonValue(std::string(s.name)));
            sys.set("states", JsonValue(std::move(states)));
            systems.emplace_back(std::move(sys));
        }
        frame.set("frame", JsonValue(++p.frames_sent));
        frame.set("instances", JsonValue(std::move(instances)));
        const standin::Player &pl = loop.player();
        json::Object player;
        player.set("pitch", JsonValue(pl.pitch));
        player.set("position", vector_value(pl.position - origin));
        player.set("yaw", JsonValue(pl.yaw));
        frame.set("player", JsonValue(std::move(player)));
        frame.set("systems", JsonValue(std::move(systems)));
        frame.set("time", JsonValue(loop.time()));
        json::Object view;
        view.set("pitch", JsonValue(scene.pitch));
        view.set("position", vector_value(scene.eye - origin));
        view.set("yaw", JsonValue(scene.yaw));
        frame.set("view", JsonValue(std::move(view)));
        frame.set("type", JsonValue("frame"));
        p.send(json::to_string(JsonValue(std::move(frame))), false, true);
    }

    // This frame's time of each hook, and its p99 per call over the last
    // seconds, against a 60 Hz frame.
    static JsonValue budget(const FrameTimes &times) {
        json::Array hooks;
        for (const FrameTimes::Row &r : times.rows()) {
            json::Object h;
            h.set("hook", JsonValue(r.hook));
            h.set("p99_us", JsonValue(r.recent_p99));
            h.set("us", JsonValue(r.this_frame));
            hooks.emplace_back(std::move(h));
        }
        json::Object b;
        b.set("frame_us", JsonValue(times.last_frame_us()));
        b.set("hooks", JsonValue(std::move(hooks)));
        b.set("limit_us", JsonValue(1e6 / 60));
        b.set("worst_frame_us", JsonValue(times.worst_frame_us()));
        return JsonValue(std::move(b));
    }

    Session &session_;
    const Built &built_;
    const ServeOptions &opt_;
    Scenario live_;
    asio::io_context ioc_{1};
    tcp::acceptor acceptor_;
    asio::signal_set signals_;
    unsigned short port_ = 0;
    std::shared_ptr<Page> player_;
    bool stopping_ = false, failed_ = false;
};

}  // namespace

Scenario live_scenario(const World &world) {
    Scenario sc;
    sc.frame = world.park ? Frame::Park : Frame::Theatre;
    sc.eye_height = 1.7;
    sc.start = Place{world.park ? Vec3d{0, 1.7, 43} : Vec3d{0, 1.7, 0}, sc.frame};
    sc.start_facing.kind = Facing::Kind::Angles;
    sc.start_facing.yaw = 0;
    sc.start_facing.pitch = 0;
    // A live play lasts as long as the page stays: a year of frames.
    sc.duration = 365.0 * 24 * 3600;
    return sc;
}

int serve(Session &session, const Built &built, const ServeOptions &options) {
    Server s(session, built, options);
    return s.run();
}

}  // namespace standin
