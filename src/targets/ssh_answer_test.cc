/*
 * Checks the three text functions behind the ssh question without starting a program. Captured
 * answers cover the ordinary form, short hand-written ones cover the edges, and two tables pair
 * typed targets with the expected words or with the expected host and port. Several targets appear
 * in both tables, because a text that ssh is not asked about must still be read as a host by
 * itself.
 */
#include "targets/ssh_answer.h"

#include <gtest/gtest.h>

#include "captured_ssh_answers.h"

namespace khprune {
namespace {

using Words = std::vector<std::string>;

// The file lists are compared in order as well as in content, since the view promises ssh's order.
// The plain answer must leave the alias unset, not filled with an empty or placeholder name.
TEST(ParseSshAnswer, TakesTheNamesPortAndFilesOfARealAnswer) {
  const std::optional<SshView> web = parse_ssh_answer(k_ssh_answer_for_web);
  ASSERT_TRUE(web);
  EXPECT_EQ(web->hostname, "sigma.lab.test");
  EXPECT_EQ(web->host_key_alias, "sigma-key");
  EXPECT_EQ(web->port, 2222u);
  EXPECT_EQ(web->user_files, (Words{"/home/alice/.ssh/known_hosts.d/sigma.lab.test",
                                    "/home/alice/.ssh/known_hosts.d/sigma.lab.test-2222",
                                    "/home/alice/.ssh/known_hosts"}));
  EXPECT_EQ(web->global_files, Words{"/etc/ssh/ssh_known_hosts"});

  const std::optional<SshView> plain = parse_ssh_answer(k_ssh_answer_for_plain);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->hostname, "plain");
  EXPECT_EQ(plain->host_key_alias, std::nullopt);
  EXPECT_EQ(plain->port, 22u);
  EXPECT_EQ(plain->user_files,
            (Words{"/home/alice/.ssh/known_hosts", "/home/alice/.ssh/known_hosts2"}));
  EXPECT_EQ(plain->global_files, (Words{"/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"}));
}

// Each line ends in "\r\n", so a carriage return left on would spoil the port number and the word
// "none". "somekey" has no value and must be passed over, and the extra spaces around /g1 and /g2
// must not yield empty file names.
TEST(ParseSshAnswer, TakesAMinimalAnswerWithCarriageReturnsAndFilesTurnedOff) {
  const std::optional<SshView> view = parse_ssh_answer(
      "hostname a\r\nport 2200\r\nsomekey\r\nuserknownhostsfile none\r\n"
      "globalknownhostsfile  /g1  /g2 \r\n");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->hostname, "a");
  EXPECT_EQ(view->port, 2200u);
  EXPECT_TRUE(view->user_files.empty());
  EXPECT_EQ(view->global_files, (Words{"/g1", "/g2"}));
}

// The usage line fails on the colon in its first word and "-G:" on its '-', although a valid host
// name and port stand beside them: one bad line is enough to refuse the answer.
TEST(ParseSshAnswer, RefusesWhatIsNotTheMinusGForm) {
  // The port cases sit on both sides of the range 1 to 65535, and "22x" shows that digits followed
  // by other text are not cut short to 22.
  for (const std::string& answer : {
           std::string(""),
           std::string("port 22\n"),             // no hostname
           std::string("hostname a\n"),          // no port
           std::string("hostname a\nport 0\n"),  // no such port
           std::string("hostname a\nport 65536\n"), std::string("hostname a\nport 22x\n"),
           std::string("usage: ssh [-46AaCfGgKkMNnqsTtVvXxYy]\nhostname a\nport 22\n"),
           std::string("hostname a\nport 22\n-G: unknown\n"),
           std::string("hostname \xE9\nport 22\n"),  // not UTF-8
       }) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(parse_ssh_answer(answer), std::nullopt);
  }
}

// Accepted targets keep their spelling, and only [host]:port is rewritten. "[omega]:0" is refused
// in two steps: its port fails the bracket parser, and the brackets then rule it out as a plain
// name. The no-break space case is split into two literals because "be" would otherwise be read as
// more digits of the hex escape.
TEST(SshQuestion, AsksOnlyForWhatSshTakesAsADestination) {
  const struct {
    std::string target;
    std::optional<Words> words;
  } cases[] = {
      {"alpha", Words{"--", "alpha"}},
      {"Sigma.Lab.Test", Words{"--", "Sigma.Lab.Test"}},
      {"root@sigma.lab.test", Words{"--", "root@sigma.lab.test"}},
      {"192.0.2.7", Words{"--", "192.0.2.7"}},
      {"2001:db8::7", Words{"--", "2001:db8::7"}},
      {"ssh://alice@Example.ORG:2222", Words{"--", "ssh://alice@Example.ORG:2222"}},
      {"ssh://[2001:db8::7]:2222", Words{"--", "ssh://[2001:db8::7]:2222"}},
      {"[omega.lab.test]:2222", Words{"-p", "2222", "--", "omega.lab.test"}},
      {"[2001:db8::7]:22", Words{"-p", "22", "--", "2001:db8::7"}},
      // No destination: these go on as without ssh.
      {"", std::nullopt},
      {"-oProxyCommand=touch x", std::nullopt},
      {"-p", std::nullopt},
      {"@revoked", std::nullopt},
      {"@cert-authority", std::nullopt},
      {"*.lab.test", std::nullopt},
      {"a?c", std::nullopt},
      {"!alpha", std::nullopt},
      {"#alpha", std::nullopt},
      {"alpha,beta", std::nullopt},
      {"alpha beta", std::nullopt},
      {"alpha\tbeta", std::nullopt},
      {"alpha\xC2\xA0"
       "beta",
       std::nullopt},  // U+00A0
      {"alpha|beta", std::nullopt},
      {"alpha\n", std::nullopt},
      {"|1|c2FsdA==|aGFzaA==", std::nullopt},
      {"[2001:db8::7]", std::nullopt},
      {"[omega]:0", std::nullopt},
      {"[omega]:65536", std::nullopt},
      {"[-oProxyCommand=x]:22", std::nullopt},
      {"[a@b]:22", std::nullopt},
      {"al\xE9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Compares optionals, so a refusal and a wrong list of words both show up here.
    EXPECT_EQ(ssh_question(c.target), c.words);
  }
}

// Unlike the question, this reading never refuses: text that fits no form comes back whole and
// without a port. "[omega]:x" stays whole because its port is no number, and "alpha@" because
// nothing follows the '@'. In the URL ending in "/" the path is cut before the port is read, which
// gives 2200.
TEST(TypedHost, TakesTheHostAndPortOutOfWhatWasTyped) {
  const struct {
    std::string target;
    std::string host;
    std::optional<std::uint32_t> port;
  } cases[] = {
      {"alpha", "alpha", std::nullopt},
      {"root@sigma.lab.test", "sigma.lab.test", std::nullopt},
      {"a@b@sigma.lab.test", "sigma.lab.test", std::nullopt},  // the last '@'
      {"[omega.lab.test]:2222", "omega.lab.test", 2222},
      {"[2001:db8::7]:22", "2001:db8::7", 22},
      {"ssh://alice@Example.ORG:2222", "Example.ORG", 2222},
      {"ssh://Example.ORG", "Example.ORG", std::nullopt},
      {"ssh://[2001:db8::7]:2200/", "2001:db8::7", 2200},
      {"ssh://[2001:db8::7]", "2001:db8::7", std::nullopt},
      // Left whole: an address literal, a marker, a name ending in '@'.
      {"[2001:db8::7]", "[2001:db8::7]", std::nullopt},
      {"2001:db8::7", "2001:db8::7", std::nullopt},
      {"@revoked", "@revoked", std::nullopt},
      {"alpha@", "alpha@", std::nullopt},
      {"[omega]:x", "[omega]:x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const TypedHost typed = typed_host(c.target);
    EXPECT_EQ(typed.host, c.host);
    // An absent port must stay absent and not become 22, since the caller treats a typed port as a
    // restriction.
    EXPECT_EQ(typed.port, c.port);
  }
}

}  // namespace
}  // namespace khprune
