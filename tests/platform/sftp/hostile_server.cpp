// An SFTP version 3 server for tests that misbehaves on request. It speaks on standard input and
// output, serves the files under ROOT (paths are taken relative to it) and, by its options, cuts
// replies short, answers out of order, adds hostile names to listings or sends malformed packets.
//
//   sftp_hostile_server ROOT [short=1] [reorder=1] [names=1] [limits=N] [handles=N] [version=N]
//                       [no-size=1] [fault=KIND] [cut-after=BYTES] [status-TYPE=CODE]
//                       [status-at=K] [msg=TEXT] [status-cut=1] [stats=FILE] [nested=N]
//                       [refuse-over=N] [handle-length=N] [announce=N]
//
// limits=N offers limits@openssh.com with N as its read length; handles=N offers it too (read
// length 261120 unless limits says otherwise) with N as its most open handles. announce=N
// offers N as the read length but serves reads of any length up to 261120, as a server whose
// stated limit is a lie.
// fault kinds, each on the first reply of its request type: too-long, zero-length, unknown-id,
// data-too-long, cut-mid-packet, empty-data (READ); wrong-type, string-past (OPEN); name-count,
// nul-name (READDIR). status-open=3 answers the K-th OPEN (default: every OPEN) with status 3;
// likewise status-fstat, status-read, status-opendir, status-readdir; with status-cut=1 such a
// status is malformed, its message running past the end of the packet. stats=FILE records, at the
// end, the most files, directories and handles held open at once, how many were still open, and
// every OPEN and OPENDIR path. nested=N serves an endless tree: every directory lists "sub" and
// then N files. refuse-over=N answers an OPEN made while N files are open with a plain failure
// ("Too many open files"), as a server out of file descriptors does. handle-length=N gives every
// file and directory handle N bytes (its number, then filler).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::string> options;
std::string Option(const std::string& key, const std::string& fallback = "") {
  auto it = options.find(key);
  return it == options.end() ? fallback : it->second;
}
bool Flag(const std::string& key) { return !Option(key).empty() && Option(key) != "0"; }

// ---- output ----

bool outputGone = false;  // the client stopped reading: requests are still taken in
void WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !outputGone) {
    ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      outputGone = true;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

struct Out {
  std::string body;
  Out& U8(uint8_t v) {
    body += static_cast<char>(v);
    return *this;
  }
  Out& U32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) body += static_cast<char>(v >> s);
    return *this;
  }
  Out& U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    return U32(static_cast<uint32_t>(v));
  }
  Out& Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    body += s;
    return *this;
  }
  std::string Packet() const {
    Out framed;
    framed.U32(static_cast<uint32_t>(body.size()));
    return framed.body + body;
  }
};

std::vector<std::string> held;  // replies waiting to be sent (reorder mode)
void Reply(const Out& out) {
  if (Flag("reorder")) {
    held.push_back(out.Packet());
  } else {
    WriteAll(out.Packet());
  }
}
void FlushHeld() {
  for (auto it = held.rbegin(); it != held.rend(); ++it) WriteAll(*it);
  held.clear();
}

// ---- input ----

std::string input;
std::size_t inputPos = 0;
bool InputReady() {
  if (inputPos < input.size()) return true;
  pollfd ready{0, POLLIN, 0};
  return ::poll(&ready, 1, 0) > 0;
}
bool Fill(std::size_t n) {
  while (input.size() - inputPos < n) {
    if (inputPos > 0) {
      input.erase(0, inputPos);
      inputPos = 0;
    }
    char buffer[65536];
    ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got <= 0) return false;
    input.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

struct In {
  std::string data;
  std::size_t pos = 0;
  uint32_t U32() {
    if (pos + 4 > data.size()) std::exit(3);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[pos++]);
    return v;
  }
  uint64_t U64() {
    uint64_t high = U32();
    return (high << 32) | U32();
  }
  std::string Str() {
    uint32_t n = U32();
    if (pos + n > data.size()) std::exit(3);
    std::string s = data.substr(pos, n);
    pos += n;
    return s;
  }
};

bool NextPacket(uint8_t& type, In& in) {
  if (!Fill(4)) return false;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i)
    length = (length << 8) | static_cast<unsigned char>(input[inputPos + i]);
  if (length == 0 || length > 1 << 20 || !Fill(4 + length)) return false;
  type = static_cast<uint8_t>(input[inputPos + 4]);
  in.data = input.substr(inputPos + 5, length - 1);
  in.pos = 0;
  inputPos += 4 + length;
  return true;
}

// ---- state ----

struct Handle {
  bool directory = false;
  int fd = -1;
  std::string path;
  bool listed = false;
  long sent = 0;  // nested=N: the names of this listing sent so far
};
std::map<std::string, Handle> handles;
int nextHandle = 1;
// The next handle's name: its number, padded to handle-length= bytes when that is given.
std::string NewHandle() {
  std::string name = std::to_string(nextHandle++);
  if (std::string length = Option("handle-length"); !length.empty()) {
    name.resize(std::max<std::size_t>(name.size(), std::stoul(length)), 'h');
  }
  return name;
}
int openFiles = 0, openDirs = 0, maxOpenFiles = 0, maxOpenDirs = 0, maxOpenHandles = 0;
std::string requestLog;  // "open PATH" and "opendir PATH" lines, in order
void CountOpen() { maxOpenHandles = std::max(maxOpenHandles, openFiles + openDirs); }
std::map<std::string, int> seen;  // requests of each type so far, and faults fired
uint64_t dataSent = 0;
uint64_t rng = 12345;
uint32_t Random(uint32_t below) {
  rng = rng * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint32_t>((rng >> 33) % below);
}

void WriteStats() {
  std::string file = Option("stats");
  if (file.empty()) return;
  FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return;
  std::fprintf(out, "max-open-files %d\nmax-open-dirs %d\nmax-open-handles %d\nopen-at-exit %d\n%s",
               maxOpenFiles, maxOpenDirs, maxOpenHandles, openFiles + openDirs, requestLog.c_str());
  std::fclose(out);
}

// The link drops: the server goes away at once.
[[noreturn]] void CutLink() {
  WriteStats();
  std::exit(0);
}

void Status(uint32_t id, uint32_t code, const std::string& message) {
  Reply(Out().U8(101).U32(id).U32(code).Str(message).Str(""));
}

// A forced status for the request type `name`, when its option says so for this occurrence.
bool ForcedStatus(const std::string& name, uint32_t id) {
  int count = ++seen[name];
  std::string code = Option("status-" + name);
  if (code.empty()) return false;
  std::string at = Option("status-at");
  if (!at.empty() && std::stoi(at) != count) return false;
  auto value = static_cast<uint32_t>(std::stoul(code));
  if (Flag("status-cut")) {
    Reply(Out().U8(101).U32(id).U32(value).U32(1000).U8('b'));
  } else {
    Status(id, value, Option("msg", "boom"));
  }
  return true;
}

bool FirstFault(const std::string& kind) {
  if (Option("fault") != kind) return false;
  return seen["fault:" + kind]++ == 0;
}

Out Attributes(const struct stat& info) {
  Out out;
  bool size = !Flag("no-size");
  out.U32((size ? 0x1u : 0u) | 0x2u | 0x4u | 0x8u);
  if (size) out.U64(static_cast<uint64_t>(info.st_size));
  out.U32(info.st_uid).U32(info.st_gid).U32(info.st_mode);
  out.U32(static_cast<uint32_t>(info.st_atime)).U32(static_cast<uint32_t>(info.st_mtime));
  return out;
}

void HandleOpen(uint32_t id, In& in) {
  std::string path = in.Str();
  requestLog += "open " + path + "\n";
  if (ForcedStatus("open", id)) return;
  if (std::string over = Option("refuse-over"); !over.empty() && openFiles >= std::stoi(over)) {
    return Status(id, 4, "Too many open files");
  }
  if (FirstFault("wrong-type")) return Reply(Out().U8(103).U32(id).Str("surprise"));
  if (FirstFault("string-past")) return Reply(Out().U8(102).U32(id).U32(1000).U8('h'));
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return Status(id, errno == ENOENT ? 2 : errno == EACCES ? 3 : 4, std::strerror(errno));
  std::string name = NewHandle();
  handles[name] = Handle{false, fd, path, false};
  maxOpenFiles = std::max(maxOpenFiles, ++openFiles);
  CountOpen();
  Reply(Out().U8(102).U32(id).Str(name));
}

void HandleOpendir(uint32_t id, In& in) {
  std::string path = in.Str();
  requestLog += "opendir " + path + "\n";
  if (ForcedStatus("opendir", id)) return;
  struct stat info {};
  if (Option("nested").empty() && ::stat(path.c_str(), &info) != 0) {
    return Status(id, 2, "No such file");
  }
  std::string name = NewHandle();
  handles[name] = Handle{true, -1, path, false};
  maxOpenDirs = std::max(maxOpenDirs, ++openDirs);
  CountOpen();
  Reply(Out().U8(102).U32(id).Str(name));
}

void HandleReaddir(uint32_t id, In& in) {
  auto it = handles.find(in.Str());
  if (it == handles.end() || !it->second.directory) return Status(id, 4, "bad handle");
  if (ForcedStatus("readdir", id)) return;
  if (!Option("nested").empty()) {
    // Every directory, however deep, lists a subdirectory first and then N files, 1,000 names
    // a reply.
    long total = std::stol(Option("nested"));
    Handle& listing = it->second;
    if (listing.sent > total) return Status(id, 1, "End of file");
    struct stat file {};
    file.st_mode = S_IFREG | 0644;
    struct stat directory {};
    directory.st_mode = S_IFDIR | 0755;
    Out out;
    long count = std::min<long>(1000, total + 1 - listing.sent);
    out.U8(104).U32(id).U32(static_cast<uint32_t>(count));
    for (long i = 0; i < count; ++i, ++listing.sent) {
      std::string name = listing.sent == 0 ? "sub" : "file-" + std::to_string(listing.sent);
      out.Str(name).Str("longname " + name);
      out.body += Attributes(listing.sent == 0 ? directory : file).body;
    }
    return Reply(out);
  }
  if (it->second.listed) return Status(id, 1, "End of file");
  it->second.listed = true;
  if (FirstFault("name-count")) return Reply(Out().U8(104).U32(id).U32(0x7FFFFFFF).U32(0));
  std::vector<std::pair<std::string, struct stat>> entries;
  DIR* dir = ::opendir(it->second.path.c_str());
  if (dir == nullptr) return Status(id, 3, "Permission denied");
  while (dirent* entry = ::readdir(dir)) {
    struct stat info {};
    std::string full = it->second.path + "/" + entry->d_name;
    if (::lstat(full.c_str(), &info) != 0) continue;
    entries.emplace_back(entry->d_name, info);
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (Flag("names")) {
    struct stat plain {};
    plain.st_mode = S_IFREG | 0644;
    struct stat directory {};
    directory.st_mode = S_IFDIR | 0755;
    for (const char* name : {"..", "../", "/", "", "./", "x/..", "../../..", "a/b"})
      entries.insert(entries.begin(), {name, plain});
    for (const char* name : {"..", "../..", "/"})
      entries.insert(entries.begin(), {name, directory});
  }
  Out out;
  out.U8(104).U32(id).U32(static_cast<uint32_t>(entries.size()));
  bool nul = FirstFault("nul-name");
  for (auto& [name, info] : entries) {
    std::string sent = name;
    if (nul) sent = "a" + std::string(1, '\0') + "b";
    out.Str(sent).Str("longname " + name);
    out.body += Attributes(info).body;
  }
  Reply(out);
}

void HandleFstat(uint32_t id, In& in) {
  auto it = handles.find(in.Str());
  if (it == handles.end() || it->second.directory) return Status(id, 4, "bad handle");
  if (ForcedStatus("fstat", id)) return;
  struct stat info {};
  ::fstat(it->second.fd, &info);
  Out out;
  out.U8(105).U32(id);
  out.body += Attributes(info).body;
  Reply(out);
}

void HandleRead(uint32_t id, In& in) {
  auto it = handles.find(in.Str());
  uint64_t offset = in.U64();
  uint32_t length = in.U32();
  if (it == handles.end() || it->second.directory) return Status(id, 4, "bad handle");
  if (ForcedStatus("read", id)) return;
  if (FirstFault("too-long")) return WriteAll(Out().U32(256 * 1024 + 1).U8(103).U32(id).body);
  if (FirstFault("zero-length")) return WriteAll(Out().U32(0).body);
  if (FirstFault("unknown-id")) return Reply(Out().U8(103).U32(id + 1000).Str("x"));
  if (FirstFault("cut-mid-packet")) {
    WriteAll(Out().U32(100).U8(103).U32(id).U32(91).body + "partial");
    CutLink();
  }
  if (FirstFault("empty-data")) return Reply(Out().U8(103).U32(id).Str(""));
  uint32_t limit = static_cast<uint32_t>(std::stoul(Option("limits", "261120")));
  length = std::min(length, limit);
  if (Flag("short") && length > 1) length = 1 + Random(length);
  std::string data(length, '\0');
  ssize_t got = ::pread(it->second.fd, data.data(), length, static_cast<off_t>(offset));
  if (got < 0) return Status(id, 4, std::strerror(errno));
  if (got == 0) return Status(id, 1, "End of file");
  data.resize(static_cast<std::size_t>(got));
  if (FirstFault("data-too-long")) data.append(length + 1 - data.size(), 'z');
  std::string cut = Option("cut-after");
  if (!cut.empty() && dataSent + data.size() > std::stoull(cut)) {
    // The link drops in the middle of this DATA packet, after exactly BYTES file bytes in all.
    FlushHeld();
    std::string packet = Out().U8(103).U32(id).Str(data).Packet();
    WriteAll(packet.substr(0, 13 + (std::stoull(cut) - dataSent)));
    CutLink();
  }
  dataSent += data.size();
  Reply(Out().U8(103).U32(id).Str(data));
}

void HandleClose(uint32_t id, In& in) {
  auto it = handles.find(in.Str());
  if (it == handles.end()) return Status(id, 4, "bad handle");
  if (it->second.directory) {
    --openDirs;
  } else {
    ::close(it->second.fd);
    --openFiles;
  }
  handles.erase(it);
  Status(id, 0, "Success");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || ::chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: sftp_hostile_server ROOT [key=value...]\n");
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::size_t eq = arg.find('=');
    options[arg.substr(0, eq)] = eq == std::string::npos ? "1" : arg.substr(eq + 1);
  }
  uint8_t type = 0;
  In in;
  if (!NextPacket(type, in) || type != 1) return 3;
  Out version;
  version.U8(2).U32(static_cast<uint32_t>(std::stoul(Option("version", "3"))));
  if (!Option("limits").empty() || !Option("handles").empty() || !Option("announce").empty()) {
    version.Str("limits@openssh.com").Str("1");
  }
  WriteAll(version.Packet());
  while (NextPacket(type, in)) {
    uint32_t id = in.U32();
    switch (type) {
      case 3:
        HandleOpen(id, in);
        break;
      case 4:
        HandleClose(id, in);
        break;
      case 5:
        HandleRead(id, in);
        break;
      case 8:
        HandleFstat(id, in);
        break;
      case 11:
        HandleOpendir(id, in);
        break;
      case 12:
        HandleReaddir(id, in);
        break;
      case 200: {
        std::string name = in.Str();
        if (name != "limits@openssh.com") {
          Status(id, 8, "unsupported");
          break;
        }
        uint64_t limit = std::stoull(Option("announce", Option("limits", "261120")));
        uint64_t handles = std::stoull(Option("handles", "0"));
        Reply(Out().U8(201).U32(id).U64(limit + 1024).U64(limit).U64(limit).U64(handles));
        break;
      }
      default:
        Status(id, 8, "unsupported");
        break;
    }
    if (!InputReady()) FlushHeld();
  }
  WriteStats();
  FlushHeld();
  return 0;
}
