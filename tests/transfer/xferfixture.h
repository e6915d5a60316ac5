// A fresh transfer world for each test: a spool directory that is the
// working directory, the remote "kestrel" with its host entry and
// permissions (read and write granted on the public directory), this node
// "osprey", the log captured, and the fake peer in the protocol slots.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "connect/currentcall.h"
#include "fakepeer.h"
#include "security/security.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"
#include "call/dcp.h"
#include "transfer/dcpxfer.h"
#include "transfer/xfercontext.h"
#include "transfer/xferdeps.h"

class XferTest : public ::testing::Test {
 protected:
  std::string top;    // the temporary tree
  std::string spool;  // top + "/spool", the working directory
  std::string pub;    // top + "/pub", the public directory
  std::string oldcwd;
  FILE *logfile = nullptr;
  HostEntry host;
  SecurityEntry security;

  void SetUp() override {
    char tmpl[] = "/tmp/xfertest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top = tmpl;
    spool = top + "/spool";
    pub = top + "/pub";
    mkdir(spool.c_str(), 0777);
    mkdir(pub.c_str(), 0777);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldcwd = cwd;
    ASSERT_EQ(chdir(spool.c_str()), 0);

    resetsettings();
    settings.spooldir = spool;
    settings.nodename = "osprey";
    settings.pubdir = pub;
    resetlogging();
    logfile = tmpfile();
    logstate.stream = logfile;
    logstate.debuglevel = 5;
    resetrunstate();
    resetxfer();
    resetworkscan();
    resetcurrentcall();
    snprintf(currentcall.remotename, sizeof currentcall.remotename, "kestrel");
    host.name = "kestrel";
    host.via = "kestrel";
    host.stats = std::make_unique<CallStats>();
    host.status = HOST_KNOWN;
    host.security = &security;
    security.pubdir = pub;
    security.request = true;
    security.dirlist = {DirAccess{pub, READ, 1}, DirAccess{pub, WRITE, 1}};
    currentcall.hostp = &host;
    currentcall.cursecurity = &security;
    currentcall.callstats.connected = 1;
    plugfakepeer();
  }

  void TearDown() override {
    resetxfer();
    resetworkscan();
    resetlogging();
    if (logfile) fclose(logfile);
    if (runstate.fsyslog) fclose(runstate.fsyslog);
    resetrunstate();
    resetcurrentcall();
    EXPECT_EQ(chdir(oldcwd.c_str()), 0);
    std::string cmd = "rm -rf '" + top + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  static void writefile(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
  }
  static std::string readfile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  std::string logtext() {
    fflush(logfile);
    std::string s;
    rewind(logfile);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, logfile)) > 0) s.append(buf, n);
    return s;
  }
  bool logged(const std::string &line) {
    return logtext().find(line + "\n") != std::string::npos;
  }
  // Names of the files in a directory, "." and ".." left out.
  static std::vector<std::string> listdir(const std::string &dir);

  // Queues a work file for kestrel with these lines.
  std::string queuework(const std::string &name, const std::string &lines) {
    std::string dir = spool + "/kestrel/C";
    std::string cmd = "mkdir -p '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    writefile(dir + "/" + name, lines);
    return dir + "/" + name;
  }

  // Messages the remote sends, in order.
  void remote(std::initializer_list<std::string> msgs) {
    for (auto &m : msgs) peer.messages.push_back(m);
  }
  // Data packets the remote sends for one file: the data cut in blocks of
  // 64, then the end of file.
  void remotefile(const std::string &data) {
    for (size_t i = 0; i < data.size(); i += 64) peer.packets.push_back({0, data.substr(i, 64)});
    peer.packets.push_back({0, ""});
  }
  std::vector<std::string> wire() const { return peer.wire; }
};

#include <dirent.h>

inline std::vector<std::string> XferTest::listdir(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}
