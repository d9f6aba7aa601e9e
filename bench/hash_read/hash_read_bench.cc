// How the size of each read changes what hashing a file costs: the loop of
// transfer/file_digest.cc (positioned reads into one buffer, MD5 through
// libcrypto) over the files named, once per read size, rounds interleaved.
//
//   hash_read_bench ROUNDS SIZE_KIB[,SIZE_KIB...] FILE...
//
// Prints per size the median over the rounds of wall, user and system
// seconds for one pass over every file (one thread, files one after the
// other, as one worker of a sync hashes them).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "transfer/md5.h"

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

struct Cost {
  double wall = 0, user = 0, sys = 0;
};

Cost HashAll(const std::vector<std::string>& files, size_t size) {
  std::unique_ptr<char[]> buf(new char[size]);
  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  const auto t0 = std::chrono::steady_clock::now();
  for (const std::string& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::exit(2);
    auto md = ork::transfer::Md5::New();
    if (!md) std::exit(3);
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd, buf.get(), size, at);
      if (n <= 0) break;
      (void)md->Update(std::string_view(buf.get(), static_cast<size_t>(n)));
      at += n;
    }
    (void)md->Finish();
    ::close(fd);
  }
  const auto t1 = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &r1);
  return {std::chrono::duration<double>(t1 - t0).count(),
          Seconds(r1.ru_utime) - Seconds(r0.ru_utime), Seconds(r1.ru_stime) - Seconds(r0.ru_stime)};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ROUNDS SIZE_KIB[,SIZE_KIB...] FILE...\n", argv[0]);
    return 1;
  }
  const int rounds = std::atoi(argv[1]);
  std::vector<size_t> sizes;
  std::stringstream list(argv[2]);
  for (std::string s; std::getline(list, s, ',');) sizes.push_back(std::stoul(s) * 1024);
  std::vector<std::string> files(argv + 3, argv + argc);
  HashAll(files, 65536);  // into the page cache first
  std::map<size_t, std::vector<Cost>> costs;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      const size_t size = sizes[(i + static_cast<size_t>(r)) % sizes.size()];
      costs[size].push_back(HashAll(files, size));
    }
  }
  std::printf("read KiB   wall s   user s   sys s\n");
  for (size_t size : sizes) {
    std::vector<double> w, u, s;
    for (const Cost& c : costs[size]) {
      w.push_back(c.wall);
      u.push_back(c.user);
      s.push_back(c.sys);
    }
    std::printf("%8zu %8.3f %8.3f %7.3f\n", size / 1024, Median(w), Median(u), Median(s));
  }
  return 0;
}
