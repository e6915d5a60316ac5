// A configuration directory with a systems file, a password file and a
// permissions file, the settings that name them, and fresh host, user and
// permissions tables.  The log goes to a temporary file that logtext()
// returns.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "connect/currentcall.h"
#include "security/security.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"

class PermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velk-permissn-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    resetall();
    settings.confdir = dir_;
    settings.nodename = "mysys";
    settings.domain = "mysys.uucp";
    settings.mailbox = "postmaster";
    settings.pubdir = "/var/spool/Pub";
    write("systems", "alpha Any ACU 2400 5551234\nbeta Any ACU 2400 5551235\n"
                     "gamma Any ACU 2400 5551236\n");
    write("passwd", "fred:pw:1::Fred:/home/Fred:uucp\nuualpha:pw:2::Alpha:/home/uualpha:uucp\n");
    log_ = tmpfile();
    logstate.stream = log_;
    logstate.debuglevel = 2;
  }
  void TearDown() override {
    resetall();
    fclose(log_);
    for (const char *f : {"systems", "passwd", "permissn"}) unlink((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
  }
  static void resetall() {
    resetlogging();
    resetcurrentcall();
    resetsecurity();
    resetusertable();
    resethosttable();
    resetsettings();
  }
  void write(const char *name, const std::string &text) {
    FILE *f = fopen((dir_ + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  // Load a permissions file of this text; the result of LoadSecurity.
  int load(const std::string &text) {
    write("permissn", text);
    return LoadSecurity();
  }
  std::string logtext() {
    fflush(log_);
    std::string s;
    rewind(log_);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, n);
    fseek(log_, 0, SEEK_END);
    return s;
  }
  bool logged(const std::string &line) {
    return logtext().find(line + "\n") != std::string::npos;
  }
  std::string permpath() const { return dir_ + "/permissn"; }
  SecurityEntry *hostsec(const char *name) {
    HostEntry *h = checkname(name);
    return h == BADHOST ? nullptr : h->security;
  }
  SecurityEntry *usersec(const char *name) {
    UserEntry *u = checkuser(name);
    return u == nullptr ? nullptr : u->security;
  }

  std::string dir_;
  FILE *log_ = nullptr;
};

// A directory element as the tests write them.
inline bool operator==(const DirAccess &a, const DirAccess &b) {
  return a.path == b.path && a.mode == b.mode && a.grant == b.grant;
}
inline std::ostream &operator<<(std::ostream &os, const DirAccess &d) {
  return os << "{\"" << d.path << "\", " << (d.mode == WRITE ? "WRITE" : "READ") << ", "
            << (d.grant ? "grant" : "deny") << "}";
}
