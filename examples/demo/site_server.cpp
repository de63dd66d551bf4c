// The demo's own web server: serves the files of one folder on 127.0.0.1, GET and HEAD only,
// so that the demo needs no system service. Usage: demo_site_server <folder> [port]; port 0
// (the default) takes a free one. Prints "http://127.0.0.1:<port>/" once it listens, then
// serves until it is stopped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// The extension is whatever follows the last dot of the whole path, compared case-sensitively:
// "/a.min.js" gives "js", while "/A.PNG" and a path with no dot fall through to
// application/octet-stream.
std::string_view content_type(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "css") return "text/css";
  if (ext == "js") return "text/javascript";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Only plain names below the folder: no "..", no hidden files, no escapes, no query games.
bool safe_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and be
  // refused as a control character.
  for (char c : path)
    if (c == '\\' || c == '%' || static_cast<unsigned char>(c) < 0x20) return false;
  // Matching "/." refuses a segment that begins with a dot: "/.git" fails, while "/a..b" and
  // "/site.css" pass.
  return path.find("/.") == std::string_view::npos;
}

// send may accept only part of the data, so each pass drops what was taken and offers the rest. An
// error ends the loop without telling the caller.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Both descriptors belong to main, so the early returns send nothing and leave the closing of
// client to it.
void answer(int client, int root) {
  std::string request;
  char buffer[4096];
  // The limit is tested before each recv, so the request can reach 16383 + 4096 = 20479 bytes.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const auto line_end = request.find("\r\n");
  const std::string line = request.substr(0, line_end);
  const auto first = line.find(' ');
  const auto second = line.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return;
  const std::string method = line.substr(0, first);
  // For "GET /a?x HTTP/1.1" the spaces are at 3 and 8, which gives the four characters "/a?x"; the
  // next step cuts that to "/a".
  std::string path = line.substr(first + 1, second - first - 1);
  path = path.substr(0, path.find('?'));
  // This follows the query cut, so "/?v=1" becomes "/index.html".
  if (!path.empty() && path.back() == '/') path += "index.html";

  std::string body;
  std::string status = "404 Not Found";
  std::string_view type = "text/plain; charset=utf-8";
  const int file = (method == "GET" || method == "HEAD") && safe_path(path)
                       ? ::openat(root, path.c_str() + 1, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
  struct stat st {};
  // A directory can also be opened read-only, so a successful open is not enough to answer 200.
  if (file >= 0 && ::fstat(file, &st) == 0 && S_ISREG(st.st_mode)) {
    status = "200 OK";
    type = content_type(path);
    for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;)
      body.append(buffer, static_cast<std::size_t>(n));
  } else {
    body = "not found\n";
  }
  if (file >= 0) ::close(file);
  // The length comes from the bytes already read, and HEAD reports the same length as GET though
  // its body is not sent.
  std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  send_all(client, head);
  if (method != "HEAD") send_all(client, body);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: demo_site_server <folder> [port]\n");
    return 2;
  }
  const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::fprintf(stderr, "demo_site_server: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  const long port = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof address;
  // getsockname overwrites address with the bound port, which is how the printed URL shows the
  // real number when port 0 was asked for.
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server, 64) != 0 ||
      ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::fprintf(stderr, "demo_site_server: cannot listen on 127.0.0.1:%ld: %s\n", port,
                 std::strerror(errno));
    return 2;
  }
  std::printf("http://127.0.0.1:%u/\n", static_cast<unsigned>(ntohs(address.sin_port)));
  // Stdout into a pipe is buffered and the loop below never ends, so without the flush a parent
  // process would not see the URL.
  std::fflush(stdout);
  ::signal(SIGPIPE, SIG_IGN);
  // Clients are served one at a time; others wait in the listen queue.
  for (;;) {
    const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client, root);
    ::close(client);
  }
}
