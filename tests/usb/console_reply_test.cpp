// The rules by which a console's bytes are judged: which last line is a prompt, which bytes cannot be
// trusted, how long the line must stay quiet, where the echo ends, which line refuses, and the password
// masked in a stream that arrives in pieces.
#include "usb/console_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/serial/d2xx.h"

namespace kt4::usb {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Letter case is ignored and blanks after the prompt are allowed, but nothing may stand before it,
// not even a space: "#>  \t" is a command prompt and " #> " is none. The login and password words
// need their colon.
TEST(ConsoleReply, APromptIsAWholeLastLine) {
  struct Case {
    std::string line;
    Prompt prompt;
  };
  const Case cases[] = {
      {"#> ", Prompt::kCommand},
      {"#>", Prompt::kCommand},
      {"#>  \t", Prompt::kCommand},
      {"login: ", Prompt::kLogin},
      {"Login:", Prompt::kLogin},
      {"PASSWORD: ", Prompt::kPassword},
      {"password:", Prompt::kPassword},
      // Text, not prompts: a prompt word inside a line, a banner's "Last login:", "#>" after text.
      {"Last login: ", Prompt::kNone},
      {"Welcome #> ", Prompt::kNone},
      {" #> ", Prompt::kNone},
      {"#> Link up", Prompt::kNone},
      {"login", Prompt::kNone},
      {"> ", Prompt::kNone},
      {"", Prompt::kNone},
      {"   ", Prompt::kNone},
  };
  for (const Case& c : cases) {
    // The quotes make trailing blanks visible in a failure message, since many cases differ only
    // in them.
    EXPECT_EQ(PromptOfLine(c.line), c.prompt) << '"' << c.line << '"';
  }
}

TEST(ConsoleReply, TheTrackerFindsThePromptOnlyInTheLastLineWhateverThePieces) {
  struct Case {
    std::string bytes;
    Prompt tail;
  };
  const Case cases[] = {
      {"exit\r\n\r\nlogin: ", Prompt::kLogin},
      {"show network\r\n...\r#> ", Prompt::kCommand},  // a CR alone ends a line too
      {"show network\n...\n#> ", Prompt::kCommand},    // so does an LF alone
      {"#> ", Prompt::kCommand},                       // the start of the output is a line start
      {"\r\nLast login: Mon from console", Prompt::kNone},
      {"\r\nWelcome #> to KT4\r\nlogin: ", Prompt::kLogin},
      {"\r\n#> \r\nLink up", Prompt::kNone},
      {"\r\n" + std::string(40, ' ') + "#> ", Prompt::kNone},  // a long line is no prompt
  };
  for (const Case& c : cases) {
    // One byte at a time splits each CR LF pair and each prompt word; three shifts the cuts; the
    // full size feeds all at once. The answer must not depend on where a read ended.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.bytes.size()}) {
      // The limit is far above the longest case, because a cut reply would count as untrusted and
      // fail the last check.
      ReplyTracker tracker(1000);
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
        tracker.Feed(std::string_view(c.bytes).substr(at, piece));
      }
      EXPECT_EQ(tracker.TailPrompt(), c.tail) << c.bytes << " in pieces of " << piece;
      EXPECT_EQ(tracker.text(), c.bytes);
      EXPECT_FALSE(tracker.untrusted());
    }
  }
}

TEST(ConsoleReply, BytesNoConsolePrintsAreUntrustedAndSoIsAReplyTooLongToKeep) {
  // An int counter, since an unsigned char would wrap from 255 to 0 and the loop would never end.
  for (int byte = 0; byte < 256; ++byte) {
    const bool expected =
        (byte < 0x20 && byte != '\r' && byte != '\n' && byte != '\t' && byte != 0x1B) || byte == 0x7F;
    EXPECT_EQ(IsUntrustedByte(static_cast<unsigned char>(byte)), expected) << byte;
  }
  ReplyTracker noise(100);
  noise.Feed("set network dhcp=on\r\n\x01#> "s);
  EXPECT_TRUE(noise.untrusted());
  ReplyTracker zero(100);
  // The s suffix keeps the zero byte and what follows it; as a plain C string the text would end
  // after "ok".
  zero.Feed("ok\0\r\n#> "s);
  EXPECT_TRUE(zero.untrusted());
  ReplyTracker letters(100);
  letters.Feed("Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1\r\n\x1b[1m#> ");  // Windows-1250 and an escape
  EXPECT_FALSE(letters.untrusted());
  // Six bytes against a limit of four: the first four are kept, while received() still counts all
  // six.
  ReplyTracker overlong(4);
  overlong.Feed("#> ...");
  EXPECT_TRUE(overlong.cut());
  EXPECT_TRUE(overlong.untrusted());
  EXPECT_EQ(overlong.text(), "#> .");
  EXPECT_EQ(overlong.received(), 6u);
}

TEST(ConsoleReply, QuietTimeIsThreeCharactersOrTwiceTheLatencyAtMost50Ms) {
  // Ten bits with start and stop: 10 / 9600 s is 1041666.67 ns, rounded up. A second stop bit or a
  // parity bit makes it eleven.
  EXPECT_EQ(CharacterTime(9600, FT_STOP_BITS_1, FT_PARITY_NONE), 1041667ns);
  EXPECT_EQ(CharacterTime(9600, FT_STOP_BITS_2, FT_PARITY_NONE), 1145834ns);
  EXPECT_EQ(CharacterTime(9600, FT_STOP_BITS_1, FT_PARITY_EVEN), 1145834ns);
  const auto at = [](std::uint32_t rate, std::chrono::milliseconds latency) {
    return QuietTime(CharacterTime(rate, FT_STOP_BITS_1, FT_PARITY_NONE), latency);
  };
  EXPECT_EQ(at(9600, 16ms), 32ms) << "the adapter may hold bytes for 16 ms";
  // The larger of the two waits wins: 3 x 1041667 ns exceeds 2 ms. At 115200 three characters take
  // about 0.26 ms, so twice the latency decides.
  EXPECT_EQ(at(9600, 1ms), 3125001ns) << "low latency: three characters";
  EXPECT_EQ(at(115200, 1ms), 2ms);
  EXPECT_EQ(at(1200, 1ms), 25000002ns);
  // Three characters would take about 100 ms here, so the cap applies.
  EXPECT_EQ(at(300, 1ms), 50ms) << "never longer than 50 ms";
}

TEST(ConsoleReply, TheEchoStartsTheReplyAndARefusalIsAnyLineAfterIt) {
  const std::string reply =
      "\r\nlog: error counter reset\r\nset network dhcp=on\r\nConfiguration ERROR: no\r\n#> ";
  const std::string sent = "set network dhcp=on";
  EXPECT_EQ(EchoStart(reply, sent), reply.find(sent));
  // The rest begins with the echo's own line end, so the search for a refusal has to pass an empty
  // line first. The logged "error" before the echo is left out.
  EXPECT_EQ(reply.substr(AfterEcho(reply, sent)), "\r\nConfiguration ERROR: no\r\n#> ");
  const std::optional<WordLine> refusal = LineHolding(reply.substr(AfterEcho(reply, sent)), "error");
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->line, "Configuration ERROR: no");
  EXPECT_EQ(refusal->FromWord(), "ERROR: no");
  // No echo: the whole reply is the console's answer.
  EXPECT_EQ(EchoStart("#> ", sent), 0u);
  EXPECT_EQ(AfterEcho("#> ", sent), 0u);
  // The echo alone may hold the word.
  const std::string echoed = "set error=1\r\n#> ";
  // Past the echo only "\r\n#> " remains, so the word in the command itself is not taken for a
  // refusal.
  EXPECT_EQ(LineHolding(echoed.substr(AfterEcho(echoed, "set error=1")), "error"), std::nullopt);
  EXPECT_EQ(LineHolding("a\nb\rno Error here\r\n", "error").value().line, "no Error here");
  EXPECT_EQ(LineHolding("", "error"), std::nullopt);
}

TEST(ConsoleReply, ThePasswordIsMaskedWhereverItShowsAlsoSplitBetweenPieces) {
  const std::string secret = "Tajne!23";
  const std::string stream = "kt4\r\npassword: Tajne!23\r\nWelcome Tajne!23 user\r\n#> Taj";
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    SecretMask mask(secret);
    std::string shown;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      shown += mask.Take(std::string_view(stream).substr(at, piece));
    }
    // The stream ends in "Taj", which could be the start of the password; an unfinished match must
    // come out masked too, not as plain text.
    shown += mask.Flush();
    EXPECT_EQ(shown, "kt4\r\npassword: " + std::string(kMaskedSecret) + "\r\nWelcome " +
                         std::string(kMaskedSecret) + " user\r\n#> " + std::string(kMaskedSecret))
        << "pieces of " << piece;
  }
  // With an empty secret there is nothing to wait for, so text passes at once and Flush has
  // nothing left.
  SecretMask none("");
  EXPECT_EQ(none.Take("anything"), "anything");
  EXPECT_EQ(none.Flush(), "");
  // Six letters become eight asterisks: the mask does not follow the secret's length.
  EXPECT_EQ(MaskSecret("a secret and a secret", "secret"), "a ******** and a ********");
}

}  // namespace
}  // namespace kt4::usb
