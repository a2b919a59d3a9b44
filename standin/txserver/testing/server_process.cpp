// Test servers, test users and the raw protocol client.
#include "standin/txserver/testing/server_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "standin/txproto/frame.h"
#include "standin/txserver/socket_source.h"

namespace txserver::testing {

namespace {

using Clock = std::chrono::steady_clock;

// This bounds how long the constructor polls for the port file before it stops the server and
// gives up.
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kPortFilePollInterval = std::chrono::milliseconds(10);
// Bytes a server sends before it closes are skipped this many at a time.
constexpr std::size_t kSkipChunkBytes = 4096;
// The VERIFYPW commarea the program sends.
constexpr std::size_t kVerifyCommareaLength = 100;

// Overwrites width bytes of out at offset with text, cut or blank-padded to width. Replacing with
// the same length keeps the size, so out must already hold offset + width bytes. For example,
// "BOB" at width 8 becomes "BOB" and five blanks.
void put_padded(std::string& out, std::size_t offset, std::string_view text, std::size_t width) {
    std::string field(width, ' ');
    std::copy_n(text.begin(), std::min(text.size(), width), field.begin());
    out.replace(offset, width, field);
}

// Pads the same way as put_padded, but into a fixed array of N chars with no terminator. Text
// longer than N keeps only its first N chars.
template <std::size_t N>
std::array<char, N> padded(std::string_view text) {
    std::array<char, N> out;
    out.fill(' ');
    std::copy_n(text.begin(), std::min(text.size(), N), out.begin());
    return out;
}

}  // namespace

std::string server_path() {
    return std::string(TXSERVER_BIN_DIR) + "/txserver";
}

void add_user(const std::string& registry, const std::string& user, const std::string& password) {
    testsupport::ProcessSetup setup;
    setup.argv = {server_path(), "user", "add", user, "--registry", registry};
    setup.env = testsupport::environment_with({});
    // The password goes on standard input with a newline. The user command refuses a password
    // given as an argument.
    setup.input = password + "\n";
    testsupport::ProcessResult r = testsupport::run_process(setup);
    if (r.exit_status != 0)
        throw std::runtime_error("txserver user add " + user + " failed: " + r.err);
}

TestServer::TestServer(const std::string& dir, const std::vector<std::string>& extra_args)
    : dir_(dir), log_path_(dir + "/txserver.log") {
    std::string port_file = dir + "/port";
    testsupport::ProcessSetup setup;
    // With port 0 the server picks a free port and writes it to port_file, which the loop below
    // polls.
    setup.argv = {server_path(), "--port", "0", "--port-file", port_file, "--registry", registry()};
    setup.argv.insert(setup.argv.end(), extra_args.begin(), extra_args.end());
    setup.env = testsupport::environment_with({"TXSERVER_ECI_PASSWORD", "TXSERVER_REGISTRY"});
    process_ = std::make_unique<testsupport::BackgroundProcess>(setup, log_path_);
    auto deadline = Clock::now() + kStartLimit;
    // The loop also ends once the process exits, so a server that dies at startup is reported at
    // once instead of after the full 10 s.
    while (Clock::now() < deadline && process_->running()) {
        std::ifstream in(port_file);
        unsigned port = 0;
        // An empty or half-written file fails the read or yields 0 and is tried again. A value
        // above 65535 is rejected rather than truncated.
        if (in >> port && port > 0 && port <= std::numeric_limits<std::uint16_t>::max()) {
            port_ = static_cast<std::uint16_t>(port);
            return;
        }
        std::this_thread::sleep_for(kPortFilePollInterval);
    }
    // The server must be stopped here, because the destructor does not run when a constructor
    // throws.
    process_->stop();
    throw std::runtime_error("txserver did not start; its log:\n" + log());
}

TestServer::~TestServer() {
    process_->stop();
}

std::string TestServer::log() const {
    try {
        return testsupport::read_file(log_path_);
    } catch (const std::exception&) {
        return "";
    }
}

int TestServer::stop(int sig) {
    return process_->stop(sig);
}

RawClient::RawClient(std::uint16_t port) {
    // SOCK_CLOEXEC keeps this socket out of any program the test process later execs.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket() and a failed connect() both land here, and the fd is closed only when
    // socket() succeeded.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
}

RawClient::~RawClient() {
    ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send of zero bytes also counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

txproto::ReadStatus RawClient::read(txproto::Frame& frame, std::chrono::milliseconds limit) {
    // A new SocketSource per call gives each frame its own limit, counted from here.
    SocketSource source(fd_, limit);
    source.start_frame();
    return txproto::read_frame(source, frame);
}

bool RawClient::closed_by_server(std::chrono::milliseconds limit) {
    SocketSource source(fd_, limit);
    source.start_frame();
    // Whatever arrives is read into this scratch buffer and dropped, since only the end of the
    // stream matters.
    char buffer[kSkipChunkBytes];
    for (;;) {
        std::size_t got = 0;
        switch (source.read_some(buffer, sizeof buffer, got)) {
            case txproto::IoStatus::ok:
                // Arriving data does not restart the clock: start_frame's deadline bounds the
                // whole wait, so a server still sending when limit passes gives false.
                continue;
            case txproto::IoStatus::closed:
                return true;
            case txproto::IoStatus::timed_out:
            case txproto::IoStatus::failed:
                return false;
        }
    }
}

bool RawClient::call(const txproto::CallRequest& call, txproto::CallReply& reply) {
    txproto::Frame frame;
    // The && chain sends first and reads only when the send succeeded. It decodes only a frame
    // whose type byte is reply, and any other frame gives false.
    return send(txproto::encode_call(call)) && read(frame) == txproto::ReadStatus::frame &&
           frame.type == static_cast<std::uint8_t>(txproto::FrameType::reply) &&
           txproto::decode_reply(frame.body, reply);
}

std::string verify_commarea(std::string_view user, std::string_view password,
                            std::string_view client_id) {
    // Starts as 100 zero bytes. The layout is "00" at 0-1, zeros at 2-11, user at 12-19, password
    // at 20-27, client ID at 28-31, and zeros from 32 on.
    std::string commarea(kVerifyCommareaLength, '\0');
    commarea.replace(0, 2, "00");
    put_padded(commarea, 12, user, 8);
    put_padded(commarea, 20, password, 8);
    put_padded(commarea, 28, client_id, 4);
    return commarea;
}

txproto::CallRequest make_call(std::string_view program, std::string commarea,
                               std::string_view eci_user, std::string_view eci_password) {
    txproto::CallRequest call;
    call.program = padded<txproto::kProgramNameLength>(program);
    call.eci_userid = padded<txproto::kEciUserIdLength>(eci_user);
    call.eci_password = padded<txproto::kEciPasswordLength>(eci_password);
    // An empty transid becomes all blanks.
    call.transid = padded<txproto::kTransIdLength>("");
    call.commarea = std::move(commarea);
    return call;
}

}  // namespace txserver::testing
