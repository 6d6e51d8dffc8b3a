// An accounts file on disk for the POSIX tests: written with mkstemp, so
// mode 0600, and removed with the fixture.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace corvanel::testing {

// Made with the tools an operator uses, for the passwords named. The
// yescrypt ones at the lowest cost (-R 1): the default's 16 MiB a hash
// would make each login take seconds under qemu. The cost changes nothing
// in how they are checked.
inline const std::string kTractorHash =  // mkpasswd -m yescrypt -R 1, "tractor-pw"
    "$y$j75$BpvXoI/oEMhp.AQxIZRxi1$JT0arRAAzulbkA4xDUkIgSeBekUt6o.qrgNXiwB59s0";
inline const std::string kTractorHash2 =  // mkpasswd -m yescrypt -R 1, "tractor-pw2"
    "$y$j75$d2Fc.vLx8RajtA5d3ATiX/$fpErqMw0AtB54I7NLOBk.VNobxp3dDxzbYOvsVNNhJ.";
inline const std::string kDroneHash =  // htpasswd -B, "drone-pw"
    "$2y$05$YiTxwThjClrHPtjbn6VkpeLl/bnmNQTft8MA3Eo5cwypV7m6YYeOu";
inline const std::string kCrewHash =  // openssl passwd -6, "crew-pw"
    "$6$Z.qcf9ybQfk/OEIk$VttvAEj28j17u9nxfI.BPXsm1v6M0OaafM0sdtYuWKkY788Qbl"
    "ELU0p/Ep08Sq1VRG1Asbn/Hoc0w2s4Apbsr.";

inline std::string base64(const std::string& text) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto byte = [&text](std::size_t at) -> unsigned {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < text.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

class AccountsFile {
 public:
  AccountsFile() {
    char name[] = "/tmp/corvanel-accounts-XXXXXX";
    int fd = ::mkstemp(name);
    EXPECT_NE(fd, -1);
    if (fd != -1) ::close(fd);
    path_ = name;
  }
  ~AccountsFile() { ::unlink(path_.c_str()); }
  AccountsFile(const AccountsFile&) = delete;
  AccountsFile& operator=(const AccountsFile&) = delete;

  const std::string& path() const { return path_; }
  // Replaces the content the way an editor's save does: a new file moved
  // over the old one, so a reader sees one or the other, whole.
  void write(const std::string& text, mode_t mode = 0600) {
    const std::string next = path_ + ".new";
    FILE* file = std::fopen(next.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
    ASSERT_EQ(::chmod(next.c_str(), mode), 0);
    ASSERT_EQ(::rename(next.c_str(), path_.c_str()), 0);
  }

 private:
  std::string path_;
};

}  // namespace corvanel::testing
