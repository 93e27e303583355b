#include "Shellkern/Connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
std::string escape(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '%' || c == '|' || c == '=' || c == '\n' || c == '\r' || c < 0x20) {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o;
}
bool unescape(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    if (i + 2 >= s.size()) return false;
    int h = hex(s[i + 1]), l = hex(s[i + 2]);
    if (h < 0 || l < 0) return false;
    *out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return true;
}
std::vector<std::string> split(const std::string& s, char d) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    auto p = s.find(d, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

std::mutex gListenersMu;
std::map<std::string, std::weak_ptr<YtServiceConnectionListener>>& inProcessListeners() {
  static std::map<std::string, std::weak_ptr<YtServiceConnectionListener>> m;
  return m;
}
bool gUseSockets = false;
}  // namespace

std::string YtMessage::encode() const {
  std::string line = std::to_string(callId) + "|" + (isReply ? "1" : "0") + "|" + escape(selector);
  for (auto& [k, v] : args) line += "|" + escape(k) + "=" + escape(v);
  return line;
}

bool YtMessage::decode(const std::string& line, YtMessage* out) {
  if (line.size() > kYtMaxMessageBytes) return false;
  auto parts = split(line, '|');
  if (parts.size() < 3) return false;
  YtMessage m;
  char* end = nullptr;
  m.callId = std::strtoull(parts[0].c_str(), &end, 10);
  if (!end || *end || parts[0].empty()) return false;
  if (parts[1] != "0" && parts[1] != "1") return false;
  m.isReply = parts[1] == "1";
  if (!unescape(parts[2], &m.selector) || m.selector.empty()) return false;
  for (size_t i = 3; i < parts.size(); ++i) {
    auto eq = parts[i].find('=');
    if (eq == std::string::npos) return false;
    std::string k, v;
    if (!unescape(parts[i].substr(0, eq), &k) || !unescape(parts[i].substr(eq + 1), &v)) return false;
    m.args[k] = v;
  }
  *out = std::move(m);
  return true;
}

YtServiceConnection::~YtServiceConnection() {
  *alive_ = false;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id())
      reader_.detach();
    else
      reader_.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

void YtServiceConnection::post(std::function<void()> fn) {
  if (queue_)
    queue_->async(std::move(fn));
  else
    MainRunLoop::main().async(std::move(fn));
}

void YtServiceConnection::activate() {
  std::vector<YtMessage> early;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (activated_) return;
    activated_ = true;
    early.swap(early_);
  }
  for (auto& m : early) deliver(m);
  if (fd_ >= 0 && !reader_.joinable()) startReader();
}

void YtServiceConnection::invalidate() {
  if (invalidated_.exchange(true)) return;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (auto p = peer_.lock()) p->deliverDisconnect();
  deliverDisconnect();
}

void YtServiceConnection::deliverDisconnect() {
  std::weak_ptr<YtServiceConnection> weak = weak_from_this();
  post([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::function<void()> h;
    std::map<uint64_t, std::function<void(const YtMessage&)>> pending;
    {
      std::lock_guard<std::mutex> g(self->mu_);
      if (self->disconnectDelivered_) return;
      self->disconnectDelivered_ = true;
      h = self->invalidation_ ? self->invalidation_ : self->interruption_;
      pending.swap(self->pending_);
    }
    self->invalidated_ = true;
    // Calls that wait for a reply get an empty reply marked as an error.
    for (auto& [id, cb] : pending) {
      YtMessage r;
      r.isReply = true;
      r.callId = id;
      r.selector = "reply";
      r.args["connectionError"] = "1";
      if (cb) cb(r);
    }
    if (h) h();
  });
}

void YtServiceConnection::deliver(const YtMessage& m) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!activated_) {
      early_.push_back(m);
      return;
    }
  }
  std::weak_ptr<YtServiceConnection> weak = weak_from_this();
  post([weak, m] {
    auto self = weak.lock();
    if (!self || self->invalidated_) return;
    if (m.isReply) {
      std::function<void(const YtMessage&)> cb;
      {
        std::lock_guard<std::mutex> g(self->mu_);
        auto it = self->pending_.find(m.callId);
        if (it == self->pending_.end()) return;
        cb = std::move(it->second);
        self->pending_.erase(it);
      }
      if (cb) cb(m);
      return;
    }
    if (!self->handler_) return;
    uint64_t id = m.callId;
    std::weak_ptr<YtServiceConnection> w2 = self;
    Reply reply = [w2, id](YtMessage r) {
      auto s = w2.lock();
      if (!s || id == 0) return;
      r.isReply = true;
      r.callId = id;
      if (r.selector.empty()) r.selector = "reply";
      s->writeRaw(r);
    };
    self->handler_(m, reply);
  });
}

void YtServiceConnection::writeRaw(const YtMessage& m) {
  if (invalidated_) return;
  if (fd_ >= 0) {
    std::string line = m.encode() + "\n";
    std::lock_guard<std::mutex> g(mu_);
    size_t off = 0;
    while (off < line.size()) {
      ssize_t n = ::send(fd_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
      if (n <= 0) {
        if (errno == EINTR) continue;
        break;
      }
      off += static_cast<size_t>(n);
    }
    return;
  }
  if (auto p = peer_.lock()) {
    // Same size rule as the socket path.
    if (m.encode().size() > kYtMaxMessageBytes) {
      invalidate();
      return;
    }
    p->deliver(m);
  }
}

void YtServiceConnection::send(YtMessage m) {
  m.callId = 0;
  m.isReply = false;
  writeRaw(m);
}

void YtServiceConnection::call(YtMessage m, std::function<void(const YtMessage&)> onReply) {
  {
    std::lock_guard<std::mutex> g(mu_);
    m.callId = nextCall_++;
    pending_[m.callId] = std::move(onReply);
  }
  m.isReply = false;
  if (invalidated_) {
    deliverDisconnect();
    return;
  }
  writeRaw(m);
}

void YtServiceConnection::startReader() {
  int fd = fd_;
  std::weak_ptr<YtServiceConnection> weak = weak_from_this();
  reader_ = std::thread([fd, weak] {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      bool bad = false;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        YtMessage m;
        if (!YtMessage::decode(line, &m)) {
          bad = true;
          break;
        }
        if (auto s = weak.lock()) s->deliver(m);
      }
      if (bad || buf.size() > kYtMaxMessageBytes) break;  // malformed or oversized: end the connection
    }
    if (auto s = weak.lock()) {
      s->invalidated_ = true;
      s->deliverDisconnect();
    }
  });
}

std::string YtServiceConnection::socketDirectory() {
  const char* env = std::getenv("SKIV_SERVICE_DIR");
  if (env && *env) return env;
  return "/tmp/skivd-" + std::to_string(getuid());
}
std::string YtServiceConnection::socketPath(const std::string& service) {
  return socketDirectory() + "/" + service + ".sock";
}

std::shared_ptr<YtServiceConnection> YtServiceConnection::connectToService(const std::string&,
                                                                           const std::string& service,
                                                                           std::string* error) {
  std::string path = socketPath(service);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) {
    if (error) *error = "cannot create a socket for " + path;
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = "cannot connect to " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  auto c = std::shared_ptr<YtServiceConnection>(new YtServiceConnection);
  c->fd_ = fd;
  c->token_.pid = -1;
  return c;
}

std::shared_ptr<YtServiceConnection> YtServiceConnection::connectInProcess(const std::string& service,
                                                                           const YtAuditToken& token) {
  std::shared_ptr<YtServiceConnectionListener> l;
  {
    std::lock_guard<std::mutex> g(gListenersMu);
    auto it = inProcessListeners().find(service);
    if (it != inProcessListeners().end()) l = it->second.lock();
  }
  if (!l) return nullptr;
  auto client = std::shared_ptr<YtServiceConnection>(new YtServiceConnection);
  auto server = std::shared_ptr<YtServiceConnection>(new YtServiceConnection);
  client->peer_ = server;
  server->peer_ = client;
  server->token_ = token;
  client->token_ = YtAuditToken::currentProcess();
  std::weak_ptr<YtServiceConnectionListener> wl = l;
  // The server end must outlive the call; the listener's delegate keeps it.
  MainRunLoop::main().async([wl, server] {
    if (auto lis = wl.lock()) lis->accept(server);
  });
  return client;
}

void YtServiceConnectionListener::setUseSockets(bool on) { gUseSockets = on; }

std::shared_ptr<YtServiceConnectionListener> YtServiceConnectionListener::listenerWithConfigurator(
    const std::function<void(Configurator&)>& f) {
  auto l = std::shared_ptr<YtServiceConnectionListener>(new YtServiceConnectionListener);
  if (f) f(l->config_);
  return l;
}

YtServiceConnectionListener::~YtServiceConnectionListener() { invalidate(); }

void YtServiceConnectionListener::accept(const YtServiceConnectionRef& c) {
  if (stop_) {
    c->invalidate();
    return;
  }
  if (auto d = config_.delegate.lock())
    d->listenerDidReceiveConnection(*this, c);
  else
    c->invalidate();
}

void YtServiceConnectionListener::activate() {
  {
    std::lock_guard<std::mutex> g(gListenersMu);
    inProcessListeners()[config_.service] = weak_from_this();
  }
  if (!gUseSockets) return;
  std::string dir = YtServiceConnection::socketDirectory();
  ::mkdir(dir.c_str(), 0700);
  std::string path = YtServiceConnection::socketPath(config_.service);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof addr.sun_path) {
    error_ = "bad socket path " + path;
    if (fd >= 0) ::close(fd);
    return;
  }
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    error_ = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return;
  }
  ::chmod(path.c_str(), 0600);
  fd_ = fd;
  std::weak_ptr<YtServiceConnectionListener> weak = weak_from_this();
  acceptor_ = std::thread([fd, weak, this] {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 200);
      if (stop_) return;
      if (r <= 0) continue;
      int cfd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (cfd < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        ::close(cfd);
        continue;
      }
      auto c = std::shared_ptr<YtServiceConnection>(new YtServiceConnection);
      c->fd_ = cfd;
      c->token_.pid = cred.pid;
      c->token_.uid = cred.uid;
      c->token_.gid = cred.gid;
      c->token_.bundleIdentifier = YtProcessNameForPid(cred.pid);
      c->token_.entitlements = YtEntitlementRegistry::shared().rightsFor(c->token_.bundleIdentifier, cred.uid);
      MainRunLoop::main().async([weak, c] {
        if (auto l = weak.lock())
          l->accept(c);
        else
          c->invalidate();
      });
    }
  });
}

void YtServiceConnectionListener::invalidate() {
  if (stop_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(YtServiceConnection::socketPath(config_.service).c_str());
    fd_ = -1;
  }
}
