// The least a remote_bitbang server can do: accept one client on a UNIX
// socket, read its bytes in large blocks, answer '0' to every 'R' and stop
// at 'Q' or the end of the stream. No board behind it: the yardstick that
// scripts/serve-speed.py holds pyrtessel-host serve to.
//   bare_bitbang SOCKET_PATH
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

bool SendAll(int fd, const std::string &bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t now = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (now <= 0) return false;
    sent += static_cast<std::size_t>(now);
  }
  return true;
}

// Answers the client until it quits or goes; true when it said 'Q'.
bool Serve(int client) {
  std::vector<char> block(kBlockBytes);
  std::string answers;
  for (;;) {
    const ssize_t got = ::recv(client, block.data(), block.size(), 0);
    if (got <= 0) return false;
    answers.clear();
    for (ssize_t i = 0; i < got; ++i) {
      if (block[i] == 'R') answers.push_back('0');
      if (block[i] == 'Q') return SendAll(client, answers);
    }
    if (!answers.empty() && !SendAll(client, answers)) return false;
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_bitbang SOCKET_PATH\n");
    return 2;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof address.sun_path) {
    std::fprintf(stderr, "bare_bitbang: socket path too long\n");
    return 2;
  }
  std::strcpy(address.sun_path, argv[1]);
  ::unlink(argv[1]);
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(server, 1) != 0) {
    std::perror("bare_bitbang");
    return 1;
  }
  const int client = ::accept(server, nullptr, nullptr);
  if (client < 0) {
    std::perror("bare_bitbang: accept");
    return 1;
  }
  Serve(client);
  ::close(client);
  ::close(server);
  ::unlink(argv[1]);
  return 0;
}
