/*
 * Tests the chat layer that drives a line through LinePeer: the StrMatch character matcher,
 * awaitstr and expectalt waiting for texts, putescaped and sendchat sending escaped texts, and
 * runchat walking an expect/send list. The Chat fixture calls resetchat and resetmodemconfig
 * before each test so that no state carries over between tests. LogCapture, created at the level
 * each test needs, checks what was logged. peer.received shows what went out on the line, and
 * peer.respond answers the program's output as it arrives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connect/chat.h"
#include "connect/modemconfig.h"
#include "line/serial.h"
#include "linepeer.h"
#include "logcapture.h"

namespace {

// Feed a received text to a freshly set-up matcher; the index of the
// character on which it first reports a match, or -1.
int matchat(const char *expect, const std::string &input) {
  // Passing a text with character 0 sets the matcher up; after that each call with nullptr feeds
  // one received character.
  EXPECT_EQ(StrMatch(expect, 0), 0);
  // Returns on the first 1, so a later match in the same input is never seen.
  for (size_t i = 0; i < input.size(); i++)
    if (StrMatch(nullptr, input[i]) == 1) return static_cast<int>(i);
  return -1;
}

TEST(StrMatch, FindsTheTextOnItsLastCharacter) {
  // Kept static so that its c_str stays valid while the cases table uses it.
  static const std::string q64(64, 'q');
  struct {
    const char *expect;
    std::string input;
    int at;
  } cases[] = {
      {"ogin:", "\r\nlogin: ", 7},
      {"ogin:", "\r\nLOGIN: ", -1},
      {"CONNECT", "NO CARRIER\r\nCONNECT 2400", 18},
      {"abc", "ab", -1},
      {"aaa", "aaaa", 2},
      {"x", "x", 0},
      {q64.c_str(), std::string(70, 'q'), 63},
      {"\x01", std::string(1, '\0') + "\x01", 1},
  };
  for (auto &c : cases) EXPECT_EQ(matchat(c.expect, c.input), c.at) << c.expect;
}

TEST(StrMatch, ZeroBytesOfTheClearedRingDoNotMatchEarly) {
  // A text that begins with zero bytes cannot be written; but a short
  // input must not match against the cleared ring.
  EXPECT_EQ(matchat("ab", "b"), -1);
}

TEST(StrMatch, SurvivesTheCounterWrapping) {
  ASSERT_EQ(StrMatch("OK", 0), 0);
  // Feeds 70000 non-matching characters before checking that a match is still found.
  for (int i = 0; i < 70000; i++) ASSERT_EQ(StrMatch(nullptr, 'x'), 0);
  EXPECT_EQ(StrMatch(nullptr, 'O'), 0);
  EXPECT_EQ(StrMatch(nullptr, 'K'), 1);
}

TEST(StrMatch, RefusesTextsLongerThan64) {
  LogCapture log(0);
  std::string t(65, 'z');
  EXPECT_EQ(StrMatch(t.c_str(), 0), -1);
  // The refusal is logged at level 0, and the logged line ends with a blank line.
  EXPECT_TRUE(log.has("StrMatch: String to match '" + t + "' is too long.\n\n"));
}

class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    resetchat();
    resetmodemconfig();
  }
};

TEST_F(Chat, EmptyExpectMatchesWithoutReading) {
  LinePeer peer;
  peer.send("abc");
  // The result is 1 at once, and the three bytes stay unread for sread.
  EXPECT_EQ(awaitstr("", 1), 1);
  char buf[3];
  ASSERT_GE(sread(buf, 3, 1), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST_F(Chat, SevenBitMatchAndWhatIsLeftOnTheLine) {
  LinePeer peer;
  std::string s = "\r\nlogin: x";
  // Sets the top bit on every byte; the match compares only the low seven bits.
  for (char &c : s) c = static_cast<char>(c | 0x80);
  peer.send(s);
  EXPECT_EQ(awaitstr("ogin:", 1), 1);
  char buf[2];
  ASSERT_GE(sread(buf, 2, 1), 2);
  // Only the bytes up to the match were consumed, so the next byte is still the blank, with its
  // top bit set: 0x20 | 0x80 = 0xA0.
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0xA0);  // the blank after ':'
}

TEST_F(Chat, TimeoutLogsWhatWasReceived) {
  LogCapture log(1);
  LinePeer peer;
  peer.send("\r\n NO\001CAR\177RIER \r\n\x81");
  EXPECT_EQ(awaitstr("CONNECT", 1), 0);
  EXPECT_TRUE(log.has("wanted \"CONNECT\"\n"));
  // Control characters are logged as '?' and DEL as \x7f; the leading and trailing line ends, the
  // blanks and the final \x81 are not shown.
  EXPECT_TRUE(log.has("got ??? \"NO?CAR\\x7fRIER\"\n"));
}

// During a login script, the far end's "login failed" ends the wait at
// once, without the alternates, unless the script waits for a login prompt
// (it means to try another name or password).
TEST_F(Chat, FarEndRefusingTheLoginEndsTheWait) {
  // result is expectalt's return value; refused is the chatstate.refused it should leave behind.
  struct Case { const char *element; int result; bool refused; };
  const Case cases[] = {
      {"ssword:-\\r-ssword:", 0, true},
      {"Shere", 0, true},
      {"ogin:", 1, false},
      {"ogin:-BREAK-ogin:", 1, false},
  };
  for (const Case &c : cases) {
    resetchat();
    LogCapture log(2);
    LinePeer peer;
    peer.send("\r\nlogin failed\r\nlogin: ");
    // Set after resetchat, which would otherwise clear it.
    chatstate.watchrefusal = true;
    std::string element = c.element;
    EXPECT_EQ(expectalt(&element[0], 5), c.result) << c.element;
    EXPECT_EQ(chatstate.refused, c.refused) << c.element;
    EXPECT_EQ(log.has("login refused: the far end said \"login failed\"\n"), c.refused) << c.element;
    // In no case is an alternate sent, whether the login was refused or matched.
    EXPECT_FALSE(log.has("sending alternate\n")) << c.element;
  }
  // Not watched (the modem's lists): just text on the line.
  resetchat();
  LinePeer peer;
  peer.send("\r\nlogin failed\r\nOK\r\n");
  std::string element = "OK";
  EXPECT_EQ(expectalt(&element[0], 5), 1);
  EXPECT_FALSE(chatstate.refused);
}

TEST_F(Chat, ReceivedLogStartsOverWhenFull) {
  LogCapture log(1);
  LinePeer peer;
  peer.send(std::string(511, 'a') + "tail");
  EXPECT_EQ(awaitstr("CONNECT", 1), 0);
  // 511 a's fill the record, so it starts again and only "tail" is logged.
  EXPECT_TRUE(log.has("got ??? \"tail\"\n"));
}

TEST_F(Chat, OverlongExpectFailsAtOnce) {
  LogCapture log(0);
  LinePeer peer;
  std::string t(65, 'z');
  peer.send(t);
  EXPECT_EQ(awaitstr(t.c_str(), 5), 0);
  EXPECT_TRUE(log.has("is too long."));
}

TEST_F(Chat, TimeoutCountsPerCharacter) {
  // Wrong characters every 300 ms for longer than the time-out keep the
  // wait going; then the text arrives.
  LinePeer peer;
  std::thread t([&] {
    for (int i = 0; i < 9; i++) {
      // Nine gaps of 300 ms add up to 2.7 s, longer than the 2 s time-out, but each character
      // starts the time-out again.
      usleep(300000);
      peer.send("x");
    }
    peer.send("OK");
  });
  EXPECT_EQ(awaitstr("OK", 2), 1);
  t.join();
}

struct EscapeCase {
  const char *text;
  std::string sent;
  int result;
};

TEST_F(Chat, PutescapedSendsEveryEscape) {
  // result is putescaped's return value; 1 comes only from \c or \C, which stop the closing CR.
  const EscapeCase cases[] = {
      {"ATZ", "ATZ", 0},
      {"ATZ\\c", "ATZ", 1},
      {"A\\cB", "AB", 1},
      {"\\C", "", 1},
      {"\\101\\102", "AB", 0},
      {"\\0", std::string(1, '\0'), 0},
      {"\\1234", "\x9C" "", 0},
      {"\\08", std::string(1, '\0') + "8", 0},
      {"a\\bb\\Bc", "a\bb\bc", 0},
      {"\\m\\M\\r\\R", "\r\r\r\r", 0},
      {"\\n\\N", "\n\n", 0},
      {"\\s\\S\\t\\T", "  \t\t", 0},
      {"\\\\", "\\", 0},
      {"\\-\\x\\\"", "-x\"", 0},
      {"abc\\", "abc", 0},
      {"\\p\\P", "", 0},
  };
  for (const EscapeCase &c : cases) {
    LinePeer peer;
    EXPECT_EQ(putescaped(c.text), c.result) << c.text;
    EXPECT_EQ(peer.received(), c.sent) << c.text;
  }
}

TEST_F(Chat, SpeedEscapeChangesTheLineSpeed) {
  LinePeer peer;
  sendchat("\\Z1200\\ATDT");
  EXPECT_EQ(getspeed(), 1200);
  EXPECT_EQ(peer.received(), "ATDT\r");
  putescaped("\\z2400");
  EXPECT_EQ(getspeed(), 2400);
  putescaped("\\z99999\\");
  // Speeds above 65535 are held at 65535.
  EXPECT_EQ(getspeed(), 65535);
}

TEST_F(Chat, DelayEscapePausesTwoSeconds) {
  LinePeer peer;
  time_t before = time(nullptr);
  putescaped("a\\db");
  // Checks at least 1 s because time() counts whole seconds.
  EXPECT_GE(time(nullptr) - before, 1);
  EXPECT_EQ(peer.received(), "ab");
}

TEST_F(Chat, SendchatForms) {
  const EscapeCase cases[] = {
      {"ATZ", "ATZ\r", 0},
      {"ATZ\\c", "ATZ", 0},
      {"", "\r", 0},
      {"\"\"", "\r", 0},
      {"\"x\"", "\"x\"\r", 0},
      {"EOT", "\x04\r\x04\r", 0},
      {"EOTX", "EOTX\r", 0},
  };
  for (const EscapeCase &c : cases) {
    LinePeer peer;
    sendchat(c.text);
    EXPECT_EQ(peer.received(), c.sent) << c.text;
  }
}

// Only the last expect of an element counts, and it must end in "word:"; a trailing blank or a
// missing colon is no prompt.
TEST(ChatSecret, PasswordPromptsAreRecognised) {
  const struct {
    const char *expect;
    bool secret;
  } cases[] = {
      {"ssword:", true},           {"Password:", true},         {"PASSWORD:", true},
      {"word:", true},             {"ssword:-\\r-ssword:", true}, {"ogin:-BREAK-ssword:", true},
      {"ogin:", false},            {"ssword", false},           {"ogin:-ssword:-ogin:", false},
      {"", false},                 {"ssword: ", false},
  };
  for (const auto &c : cases) EXPECT_EQ(expectspassword(c.expect), c.secret) << c.expect;
}

// A secret goes out as it is but is logged masked.
TEST_F(Chat, SecretIsSentButNotLogged) {
  LogCapture log(2);
  LinePeer peer;
  sendchat("secret-alpha", true);
  EXPECT_EQ(peer.received(), "secret-alpha\r");
  EXPECT_EQ(log.text(), "(2) sending \"********\"\n");
}

TEST_F(Chat, BreakNumbers) {
  const struct {
    const char *text;
    const char *logged;
  } cases[] = {
      {"BREAK", "ssendbrk: 3\n"}, {"BREAK0", "ssendbrk: 3\n"}, {"BREAK99", "ssendbrk: 3\n"},
      {"BREAK7", "ssendbrk: 7\n"}, {"BREAK10", "ssendbrk: 10\n"}, {"BREAK1", "ssendbrk: 1\n"},
  };
  for (auto &c : cases) {
    LogCapture log(12);
    LinePeer peer;
    sendchat(c.text);
    EXPECT_TRUE(log.has(c.logged)) << c.text;
    EXPECT_TRUE(log.has(std::string("sending \"") + c.text + "\"\n"));
    // A break puts no text on the line.
    EXPECT_EQ(peer.received(100), "") << c.text;
  }
}

TEST_F(Chat, CharacterDelayFollowsEveryWrite) {
  LinePeer peer;
  modemconfig.chardelay = 150;
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  putescaped("abcd");
  clock_gettime(CLOCK_MONOTONIC, &b);
  double ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
  // With 150 ms after each of the four characters, the write takes at least 600 ms.
  EXPECT_GE(ms, 4 * 150);
  EXPECT_EQ(peer.received(), "abcd");
}

TEST_F(Chat, AlternateWithEmptySend) {
  LinePeer peer;
  peer.respond({{"\r", "\r\nlogin:"}});
  char element[] = "ogin:--ogin:";
  // The empty send between the dashes still sends a lone CR.
  EXPECT_EQ(expectalt(element, 1), 1);
  peer.stop();
  EXPECT_EQ(peer.seen(), "\r");
}

TEST_F(Chat, AlternateMetOnceItsSendIsSent) {
  LogCapture log(2);
  LinePeer peer;
  char element[] = "ogin:-\\r";
  EXPECT_EQ(expectalt(element, 1), 1);
  // The \r escape and sendchat's closing CR make two CRs; with no expect after the send, the
  // element counts as met.
  EXPECT_EQ(peer.received(), "\r\r");
  EXPECT_TRUE(log.has("sending alternate\n"));
  EXPECT_TRUE(log.has("got that\n"));
}

TEST_F(Chat, BreakAlternateWaitsAgainAndFails) {
  LogCapture log(12);
  LinePeer peer;
  char element[] = "ogin:-BREAK-ogin:";
  EXPECT_EQ(expectalt(element, 1), 0);
  std::string s = log.text();
  size_t first = s.find("wanted \"ogin:\"");
  size_t brk = s.find("ssendbrk: 3");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(brk, std::string::npos);
  // After the break it waits for "ogin:" again, and that wait also fails.
  EXPECT_NE(s.find("wanted \"ogin:\"", brk), std::string::npos);
  EXPECT_EQ(s.find("got that"), std::string::npos);
}

TEST_F(Chat, RunchatAlternatesAndUsesTheLastTimeout) {
  ConfigList list = std::vector<std::string>{"OK", "ATZ", "READY"};
  {
    // The last expect gets the long time-out: READY comes 300 ms after
    // ATZ, the other expects would not wait at all.
    LinePeer peer;
    peer.send("OK");
    peer.respond({{"ATZ\r", "READY"}});
    // The time-out before the last is 0, so OK must already be waiting; READY gets the last
    // time-out, 5 s.
    EXPECT_EQ(runchat(list, 0, 5), 1);
  }
  {
    // ... and a zero last time-out fails although the others would wait.
    LinePeer peer;
    peer.send("OK");
    std::thread late([&] {
      usleep(1500000);
      peer.send("READY");
    });
    // READY comes 1.5 s late, past the last time-out of 0, so the chat fails after sending ATZ.
    EXPECT_EQ(runchat(list, 5, 0), 0);
    late.join();
    EXPECT_EQ(peer.received(), "ATZ\r");
  }
  // An empty list succeeds without reading or writing.
  EXPECT_EQ(runchat(ConfigList(), 1, 1), 1);
}

TEST_F(Chat, RunchatLeavesTheListUnchanged) {
  LinePeer peer;
  peer.respond({{"ATZ\r", "OK"}});
  ConfigList list = std::vector<std::string>{"xx-ATZ-OK"};
  EXPECT_EQ(runchat(list, 1, 1), 1);
  // expectalt works on a writable copy, so the stored element is unchanged.
  EXPECT_EQ((*list)[0], "xx-ATZ-OK");
}

}  // namespace
