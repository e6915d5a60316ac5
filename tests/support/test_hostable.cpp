/*
 * Tests the host table built from the "systems" and "hostpath" files in the fixture's
 * configuration directory. Lines in systems give real hosts with call statistics. Routing lines
 * give routes ("name via"), gateways ("name = via") or aliases ("name | text"). The local host and
 * its local-domain name are also added. Entries are kept sorted without regard to case. findhost,
 * searchname, checkname and walkhosts all read this one shared table, which the first lookup
 * loads. Problems found while loading are logged with a level prefix, and the tests compare those
 * lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hostfixture.h"

namespace {

// The second kestrel line differs only in case and is reported as a duplicate. Indented and blank
// lines are tolerated, and the osprey line is reported as a duplicate too.
const char *const SYSTEMS =
    "# neighbours\n"
    "kestrel Any ACU 2400 5551234 ogin: uucp\n"
    "KESTREL Any ACU 9600 5551234 ogin: uucp\n"
    "osprey Any ACU 2400 5550000\n"
    "   hawk Any DIR 9600\n"
    "\n"
    "  \t \n"
    "Wren Any ACU 2400 5554321\n";

// Covers every routing form: route, gateway and alias. The alias line ends in CR LF, and its whole
// text after "|", space included, becomes the alias. Lines with no target, a wildcard target, or a
// name that is already a real host are rejected.
const char *const HOSTPATH =
    "# routes\n"
    "falcon kestrel\n"
    "heron | Heron Smith\r\n"
    "merlin = kestrel\n"
    "lonely\n"
    "bad *.star\n"
    "empty |   \n"
    "hawk kestrel\n"
    "*.example.com = kestrel\n"
    "*.com hawk\n"
    "gw =\n"
    "robin.UUCP kestrel\n";

class HostTableTest : public HostFixture {
 protected:
  void loadsample() {
    writefile("systems", SYSTEMS);
    writefile("hostpath", HOSTPATH);
    // Keeps loadhost's return, the number of entries, for comparison with the table size.
    count_ = loadhost();
  }
  size_t count_ = 0;
};

struct Row {
  const char *name;
  const char *via;
  HostState status;
  bool stats;
};

// Sorting ignores case, so "robin.UUCP" comes before "Wren", and '*' names come first. Only
// systems entries get a stats block, and its counters start at zero.
TEST_F(HostTableTest, LoadsSortedEntriesWithRoutingKinds) {
  loadsample();
  const std::vector<Row> want = {
      {"*.com", "hawk", HOST_ROUTE, false},
      {"*.example.com", "kestrel", HOST_GATEWAY, false},
      {"falcon", "kestrel", HOST_ROUTE, false},
      {"hawk", "hawk", HOST_KNOWN, true},
      {"heron", "Heron Smith", HOST_ALIAS, false},
      {"kestrel", "kestrel", HOST_KNOWN, true},
      {"merlin", "kestrel", HOST_GATEWAY, false},
      {"osprey", "osprey", HOST_SELF, false},
      {"osprey.UUCP", "osprey", HOST_GATEWAY, false},
      {"robin.UUCP", "kestrel", HOST_ROUTE, false},
      {"Wren", "Wren", HOST_KNOWN, true},
  };
  ASSERT_EQ(count_, want.size());
  ASSERT_EQ(hosttable.hosts.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    const HostEntry &e = hosttable.hosts[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.via, want[i].via);
    EXPECT_EQ(e.status, want[i].status);
    EXPECT_EQ(e.stats != nullptr, want[i].stats);
    if (e.stats) {
      EXPECT_EQ(e.stats->calls, 0);
    }
    EXPECT_EQ(e.security, nullptr);
    EXPECT_EQ(e.called, 0);
  }
  EXPECT_EQ(hosttable.localdomain, "UUCP");
}

// Messages come in file order: systems duplicates at level 2, then routing problems at level 0,
// then the local domain.
TEST_F(HostTableTest, ReportsDuplicatesAndBadRoutingLines) {
  loadsample();
  const std::string sys = dir_ + "/systems";
  const std::vector<std::string> want = {
      "(2) loadhost: Duplicate entry in " + sys + " for \"kestrel\" ignored",
      "(2) loadhost: Duplicate entry in " + sys + " for \"osprey\" ignored",
      "(0) loadhost: Missing path/alias name for host \"lonely\"",
      "(0) loadhost: Wildcard \"*.star\" not allowed for real name of host \"bad\"",
      "(0) loadhost: Missing path/alias name for host \"empty\"",
      "(0) Entry \"hawk\" in routing table is real host",
      "(0) loadhost: Missing path/alias name for host \"gw\"",
      "(2) loadhost: local domain defined as \"UUCP\"",
  };
  EXPECT_EQ(loglines(), want);
}

// A systems line over 511 characters is skipped whole, as the call's own
// reader skips it: its tail (here a login script's password) must not
// become a host.  The same for the routing file.
TEST_F(HostTableTest, OverlongLinesAreSkippedWhole) {
  // The password token sits past character 511, in the part of the line that must not be read as a
  // new entry.
  std::string script = std::string(490, 'x') + " ogin: Uosprey ssword: secret-alpha";
  std::string fits = "owl Any ACU 2400 3 g ";
  // Padding brings the line to exactly 511 characters, the longest length still accepted.
  fits += std::string(511 - fits.size(), 'y');  // exactly 511 characters: kept
  writefile("systems", "kestrel Any ACU 2400 1 g " + script + "\nhawk Any ACU 2400 2 g\n" + fits + "\n");
  writefile("hostpath", "far " + std::string(520, 'z') + " tailhost\nnear hawk\n");
  loadhost();
  // The whole overlong line is dropped, including its host name at the start.
  EXPECT_EQ(findhost("kestrel"), BADHOST);
  EXPECT_EQ(findhost("secret-alpha"), BADHOST);
  EXPECT_EQ(checkname("ssword:"), BADHOST);
  EXPECT_NE(findhost("hawk"), BADHOST);
  EXPECT_NE(findhost("owl"), BADHOST);
  EXPECT_EQ(checkname("tailhost"), BADHOST);
  EXPECT_NE(checkname("near"), BADHOST);
  EXPECT_TRUE(logged("(0) loadhost: line of " + dir_ + "/systems longer than 511 characters skipped")) << logdump();
  EXPECT_TRUE(logged("(0) loadhost: line of " + dir_ + "/hostpath longer than 511 characters skipped")) << logdump();
}

// Only real hosts are found, with the whole name compared without regard to case. Routes, the
// local host and its gateway entry give BADHOST, and so do prefixes and longer names.
TEST_F(HostTableTest, FindhostReturnsOnlyRealHostsWhateverTheCase) {
  loadsample();
  struct Case { const char *name; const char *found; };
  const Case cases[] = {
      {"kestrel", "kestrel"}, {"KESTREL", "kestrel"}, {"wren", "Wren"},
      {"Hawk", "hawk"},       {"falcon", nullptr},    {"osprey", nullptr},
      {"osprey.UUCP", nullptr}, {"kestre", nullptr},  {"kestrels", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostEntry *e = findhost(c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(e, BADHOST);
    } else {
      ASSERT_NE(e, BADHOST);
      EXPECT_EQ(e->name, c.found);
    }
  }
}

// The first len characters of the name are compared with the whole entry. "kestrelx" with length 7
// finds kestrel, but "kes" with length 3 finds nothing because the entry is longer. "aaa" and
// "zzz" fall before and after every entry.
TEST_F(HostTableTest, SearchnameComparesOverTheGivenLength) {
  loadsample();
  struct Case { const char *name; size_t len; const char *found; };
  const Case cases[] = {
      {"kestrel.UUCP", 7, "kestrel"},
      {"kestrel", 128, "kestrel"},
      {"kes", 3, nullptr},          // an entry longer than the length is no match
      {"kestrelx", 7, "kestrel"},
      {"*.COM", 128, "*.com"},
      {"aaa", 128, nullptr},
      {"zzz", 128, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostEntry *e = searchname(c.name, c.len);
    if (c.found == nullptr) {
      EXPECT_EQ(e, BADHOST);
    } else {
      ASSERT_NE(e, BADHOST);
      EXPECT_EQ(e->name, c.found);
    }
  }
}

// Lookups take entries of any kind, not only real hosts. The local domain is removed or added only
// in its exact case. A dotted name then tries "*." plus itself and plus each shorter suffix, so
// "example.com" matches "*.example.com". A name with no dot never reaches the wildcards.
TEST_F(HostTableTest, CheckNameTriesDomainFormsThenWildcards) {
  loadsample();
  struct Case { const char *name; const char *found; };
  const Case cases[] = {
      {"kestrel", "kestrel"},
      {"kestrel.UUCP", "kestrel"},        // local domain removed
      {"kestrel.uucp", nullptr},          // the domain's case counts
      {"robin", "robin.UUCP"},            // local domain added
      {"osprey", "osprey"},
      {"falcon", "falcon"},               // any entry, not only real hosts
      {"www.example.com", "*.example.com"},
      {"example.com", "*.example.com"},
      {"a.b.com", "*.com"},
      {"x.example.com.org", nullptr},
      {"nope", nullptr},                  // a plain name never matches wildcards
      {"com", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostEntry *e = checkname(c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(e, BADHOST);
    } else {
      ASSERT_NE(e, BADHOST);
      EXPECT_EQ(e->name, c.found);
    }
  }
}

// Suffixes are tried from longest to shortest. For "y.b.c", "*.y.b.c" fails before "*.b.c"
// matches.
TEST_F(HostTableTest, CheckNamePrefersTheLongestWildcardSuffix) {
  writefile("systems", "kestrel\n");
  writefile("hostpath", "*.c = kestrel\n*.b.c = kestrel\n*.a.b.c = kestrel\n");
  loadhost();
  EXPECT_EQ(checkname("x.a.b.c")->name, "*.a.b.c");
  EXPECT_EQ(checkname("a.b.c")->name, "*.a.b.c");  // "*." and the whole name first
  EXPECT_EQ(checkname("y.b.c")->name, "*.b.c");
  EXPECT_EQ(checkname("y.z.c")->name, "*.c");
}

// Debug level 8 makes a search leave log lines. A repeated name that adds none is answered from
// the remembered result, and this holds for a failed lookup too.
TEST_F(HostTableTest, CheckNameRemembersTheLastAnswer) {
  loadsample();
  logstate.debuglevel = 8;
  HostEntry *first = checkname("www.example.com");
  size_t before = loglines().size();
  EXPECT_EQ(checkname("www.example.com"), first);
  EXPECT_EQ(loglines().size(), before);  // no search at all
  EXPECT_EQ(checkname("nope"), BADHOST);
  before = loglines().size();
  EXPECT_EQ(checkname("nope"), BADHOST);
  EXPECT_EQ(loglines().size(), before);
}

TEST_F(HostTableTest, CheckNameRefusesOverlongNames) {
  loadsample();
  // A name of exactly CHECKNAME_MAX characters is still searched, without a message. The 8 lines
  // counted are the ones loading left.
  std::string longname(CHECKNAME_MAX, 'k');
  EXPECT_EQ(checkname(longname.c_str()), BADHOST);
  EXPECT_EQ(loglines().size(), 8u);  // searched quietly
  longname += 'k';
  EXPECT_EQ(checkname(longname.c_str()), BADHOST);
  // The message quotes only the first 32 characters of the name, followed by "...".
  EXPECT_TRUE(logged("(0) checkname: Host name \"" + std::string(32, 'k') +
                     "...\" is longer than 127 characters, not looked up"))
      << logdump();
}

TEST_F(HostTableTest, WalkhostsVisitsRealHostsInTableOrder) {
  // The anonymous login setting adds a "*anonymous" real host with its own statistics.
  settings.anonymouslogin = "Any";
  loadsample();
  std::vector<std::string> seen;
  // A first argument of 1 restarts the walk and 0 continues it. Only entries whose status is above
  // the second argument are returned.
  for (HostEntry *e = walkhosts(1, 4); e != BADHOST; e = walkhosts(0, 4)) seen.push_back(e->name);
  EXPECT_EQ(seen, (std::vector<std::string>{"*anonymous", "hawk", "kestrel", "Wren"}));
  EXPECT_EQ(walkhosts(0, 4), BADHOST);
  ASSERT_NE(findhost("*anonymous"), BADHOST);
  EXPECT_NE(findhost("*anonymous")->stats, nullptr);

  findhost("kestrel")->status = HOST_DONE;
  // Raised to HOST_DONE, kestrel is the only entry above HOST_KNOWN. A bound of 0 lets the first
  // route, "*.com", through.
  EXPECT_EQ(walkhosts(1, HOST_KNOWN)->name, "kestrel");
  EXPECT_EQ(walkhosts(0, HOST_KNOWN), BADHOST);
  EXPECT_EQ(walkhosts(1, 0)->name, "*.com");
}

// The first lookup loads the table. A missing hostpath file is only logged at level 2.
TEST_F(HostTableTest, LookupsLoadTheTableOnFirstUse) {
  writefile("systems", "kestrel\n");
  EXPECT_FALSE(hosttable.loaded);
  EXPECT_NE(findhost("kestrel"), BADHOST);
  EXPECT_TRUE(hosttable.loaded);
  EXPECT_TRUE(logged("(2) loadhost: Cannot open host routing file " + dir_ + "/hostpath"));
  // The three entries are kestrel, the local host and its local-domain gateway entry. Calling
  // again returns that count without reading the files.
  EXPECT_EQ(loadhost(), 3u);  // loaded once, never rebuilt
}

// The local domain is the part of the domain setting after the first dot, or UUCP when there is
// none. A setting without a dot leaves no gateway entry, which gives 2 entries instead of 3. In
// the last case the domain names kestrel itself, and the check after the loop shows kestrel still
// stays HOST_KNOWN.
TEST_F(HostTableTest, LocalDomainComesFromTheDomainSetting) {
  struct Case { const char *domain; const char *local; size_t count; };
  const Case cases[] = {
      {"osprey", "UUCP", 2},                    // the local host keeps its class
      {"osprey.example.com", "example.com", 3},
      {"osprey.velk", "velk", 3},               // only the exact "VELK" is refused
      {"kestrel", "UUCP", 2},                   // a neighbour keeps its class
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.domain);
    resethosttable();
    settings.domain = c.domain;
    writefile("systems", "kestrel\n");
    EXPECT_EQ(loadhost(), c.count);
    EXPECT_EQ(hosttable.localdomain, c.local);
  }
  EXPECT_EQ(findhost("kestrel")->status, HOST_KNOWN);
}

TEST_F(HostTableTest, CapacityDoublesFromThirtyTwo) {
  std::string sys;
  for (int i = 0; i < 40; i++) sys += "host" + std::to_string(i) + " Any\n";
  writefile("systems", sys);
  logstate.debuglevel = 5;
  // The 40 systems lines plus the local host and its gateway entry give 42. Room grows from 32 to
  // 64 and never reaches 128.
  EXPECT_EQ(loadhost(), 42u);
  EXPECT_TRUE(logged("(5) inithost: Allocated room for 32 host entries"));
  EXPECT_TRUE(logged("(5) inithost: reallocated room for 64 host entries"));
  EXPECT_FALSE(logged("(5) inithost: reallocated room for 128 host entries"));
}

// The second FALCON line is rejected and the first target kept, and the log uses the same message
// as for a real-host clash.
TEST_F(HostTableTest, RoutingEntryNamedTwiceKeepsTheFirst) {
  writefile("systems", "kestrel\n");
  writefile("hostpath", "falcon kestrel\nFALCON hawk\n");
  loadhost();
  EXPECT_EQ(searchname("falcon", 128)->via, "kestrel");
  EXPECT_TRUE(logged("(0) Entry \"falcon\" in routing table is real host"));
}

using HostTableDeathTest = HostTableTest;

TEST_F(HostTableDeathTest, FailureExits) {
  // The threadsafe style runs each death test in a freshly started child, because a plain fork of
  // a test binary with threads is not reliable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  writefile("systems", "kestrel\n");
  settings.domain = "osprey.VELK";
  EXPECT_EXIT(loadhost(), ::testing::ExitedWithCode(69),
              "inithost: VELK is an invalid domain name! Change it to UUCP");
  settings.domain = "osprey.UUCP";
  settings.confdir = dir_ + "/missing";
  EXPECT_EXIT(loadhost(), ::testing::ExitedWithCode(69), "missing/systems");
  settings.confdir = dir_;
  EXPECT_EXIT(checkname(""), ::testing::ExitedWithCode(69),
              "checkname: Invalid \\(missing\\) hostname passed");
}

}  // namespace
