// SPDX-License-Identifier: Apache-2.0
// zelvo match / hints / gate, run as a user runs them: the real binary, arguments, stdin, stdout, stderr.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "matching/phrase_advice.h"

namespace {

using zelvo::testing::lineCount;
using zelvo::testing::ZelvoCli;
using CliRun = zelvo::testing::CliRun;

// A match exits 0 with one JSON object and no match exits 1 with null; the whole line is compared,
// so key order and escaping count too. The empty transcript is a valid argument that matches
// nothing, unlike a missing one, which is a usage error. "--" ends the options, which lets
// "--Ed--" through as the transcript. 민수야 gives null under en-US, while 민수 씨 is accepted under
// ko-KR and reported without its space.
TEST_F(ZelvoCli, MatchPrintsTheMatchOrNull) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--locale", "ko-KR", "--phrase", "민수", "민수 씨 잠깐만요"},
         0,
         R"({"targetPhrase":"민수","matchedText":"민수 씨 잠깐만요","matchedForm":"민수씨","reason":"accepted-form"})"
         "\n"},
        {{"--locale", "en-US", "--phrase", "Sam", "--phrase", "Alex", "hey ALEX, \"quoted\""},
         0,
         R"({"targetPhrase":"Alex","matchedText":"hey ALEX, \"quoted\"","matchedForm":"Alex","reason":"configured-phrase"})"
         "\n"},
        {{"--locale", "en-US", "--phrase", "민수", "민수야"}, 1, "null\n"},
        {{"--locale", "ko-KR", "--phrase", "민수", ""}, 1, "null\n"},
        {{"--locale=en-US", "--phrase=Mary Ann", "MARY-ANN!"},
         0,
         R"({"targetPhrase":"Mary Ann","matchedText":"MARY-ANN!","matchedForm":"Mary Ann","reason":"configured-phrase"})"
         "\n"},
        {{"--locale", "en-US", "--phrase", "Ed", "--", "--Ed--"},
         0,
         R"({"targetPhrase":"Ed","matchedText":"--Ed--","matchedForm":"Ed","reason":"configured-phrase"})"
         "\n"},
    };
    for (const auto& c : cases) {
        const CliRun r = run([&] {
            std::vector<std::string> a{"match"};
            a.insert(a.end(), c.args.begin(), c.args.end());
            return a;
        }());
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, "") << c.args.back();
    }
}

TEST_F(ZelvoCli, HelpGoesToStandardOutput) {
    const CliRun top = run({"--help"});
    EXPECT_EQ(top.status, 0);
    // rfind with position 0 can only match at the start, so this checks a prefix without searching
    // the rest of the text.
    EXPECT_EQ(top.out.rfind("usage: zelvo ", 0), 0u) << top.out;
    EXPECT_EQ(top.err, "");
    for (const char* command : {"match", "hints", "gate"}) {
        const CliRun r = run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("usage: zelvo ") + command, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Under ko-KR one phrase gives seven hints: 민수 itself, then 님, 씨 and 야, each joined and after a
// space (1 + 3 × 2).
TEST_F(ZelvoCli, HintsPrintOneArray) {
    EXPECT_EQ(run({"hints", "--locale", "ko-KR", "--phrase", "민수"}).out,
              "[\"민수\",\"민수님\",\"민수 님\",\"민수씨\",\"민수 씨\",\"민수야\",\"민수 야\"]\n");
    // The spaces around "  Alex " are dropped and "alex" counts as the same phrase, so the first
    // spelling stays and three phrases give two hints.
    const CliRun english =
        run({"hints", "--locale", "en-US", "--phrase", "  Alex ", "--phrase", "alex", "--phrase", "Sam"});
    EXPECT_EQ(english.status, 0);
    EXPECT_EQ(english.out, "[\"Alex\",\"Sam\"]\n");
    // A phrase of punctuation alone leaves nothing to hint, and the output is still a valid array.
    EXPECT_EQ(run({"hints", "--locale", "en-US", "--phrase", "!!!"}).out, "[]\n");
}

// The advice the panel shows under a short or common phrase; standard output stays one JSON array.
TEST_F(ZelvoCli, HintsGiveThePhraseAdviceOnStandardError) {
    // "will" repeats "Will" in another case, so it adds neither a hint nor a second line of
    // advice. Minsu stays in the array but draws no advice.
    const CliRun r = run({"hints", "--locale", "en-US", "--phrase", "Will", "--phrase", "Minsu", "--phrase",
                          "Dan", "--phrase", "will"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[\"Will\",\"Minsu\",\"Dan\"]\n");
    // The advice wording comes from the library, so rewording it there doesn't break this test;
    // the prefix, the order and the absence of other lines are what is pinned here.
    EXPECT_EQ(r.err, "zelvo hints: Will: " + zelvo::phraseAdviceText(zelvo::PhraseAdvice::commonWord) +
                         "\nzelvo hints: Dan: " + zelvo::phraseAdviceText(zelvo::PhraseAdvice::shortPhrase) +
                         "\n");
    EXPECT_EQ(run({"hints", "--locale", "en-US", "--phrase", "Olivia"}).err, "");
}

// Each case must leave standard output empty, so a script reading it never takes a usage error for
// a result. Status 2 keeps these apart from the 1 that match returns for no match.
TEST_F(ZelvoCli, UsageErrorsExitTwoWithOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"match", "--locale", "ko-KR", "민수"},           // no phrase
        {"match", "--phrase", "민수"},                    // no transcript
        {"match", "--phrase", "민수", "a", "b"},          // two transcripts
        {"match", "--phrase"},                            // option without value
        {"match", "--phrase", "민수", "--verbose", "x"},  // unknown option
        {"match", "--phrase", "민수", "--verbose=yes", "x"},
        {"match", "--phrase", "Min\xC3", "x"},                    // ill-formed UTF-8 phrase
        {"match", "--phrase", "x", "hello \xFF world"},           // ill-formed UTF-8 transcript
        {"match", "--locale", "\xE2\x82", "--phrase", "x", "y"},  // ill-formed UTF-8 locale
        {"hints", "--locale", "ko-KR"},                           // no phrase
        {"hints", "--phrase", "x", "extra"},
        {"gate", "--locale", "en-US"},
        {"gate", "--phrase", "x", "results.jsonl"},
        {"nonsense"},
    };
    for (const auto& args : cases) {
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        // An unknown command has no name of its own to report under, so its message carries the
        // bare program name.
        const std::string prefix = args.front() == "nonsense" ? "zelvo: " : "zelvo " + args.front() + ": ";
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    }
}

// The gate's table: one English phrase, results at the given times.
TEST_F(ZelvoCli, GateReproducesTheCallTable) {
    // The first Minsu at 0.5 makes a call. At 1.0 the transcript has grown but holds no new Minsu,
    // so nothing is printed. The second Minsu at 3.0, 2.5 s after the call, prints nothing either;
    // the third at 9.0, 8.5 s after it, makes the second call.
    const std::string input = R"({"t":0.0,"transcript":"hello"}
{"t":0.5,"transcript":"hello Minsu"}
{"t":1.0,"transcript":"hello Minsu how"}
{"t":3.0,"transcript":"hello Minsu how are you Minsu"}
{"t":9.0,"transcript":"hello Minsu how are you Minsu Minsu"}
)";
    const CliRun r = run({"gate", "--locale", "en-US", "--phrase", "Minsu"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"t\":0.5,\"phrase\":\"Minsu\"}\n{\"t\":9.0,\"phrase\":\"Minsu\"}\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ZelvoCli, GateReportsErrorsAndSkipsBadLines) {
    const std::string input =
        "{\"t\":0,\"transcript\":\"민수 씨\"}\n"
        "not json\n"
        "\n"
        "[1,2]\n"
        "{\"transcript\":\"no time\"}\n"
        "{\"t\":\"soon\",\"transcript\":\"x\"}\n"
        "{\"t\":1e300,\"transcript\":\"x\"}\n"
        "{\"t\":1,\"transcript\":5}\n"
        "{\"t\":1}\n"
        "{\"t\":1,\"transcript\":\"bad \xFF byte\"}\n"
        "{\"t\":2,\"error\":\"recogniser stopped\"}\r\n"
        "{\"t\":2.5,\"transcript\":null,\"error\":null}\n"
        "{\"t\":9,\"transcript\":\"지민아 민수야\",\"error\":\"and this\"}";  // no final newline
    const CliRun r = run({"gate", "--locale", "ko-KR", "--phrase", "민수"}, input);
    EXPECT_EQ(r.status, 1);
    // The error at 2 doesn't end the run, as the call at 9 still comes out. A result with both a
    // transcript and an error prints its call first, then the error. Times are written as they
    // came in: 0 stays 0 here, and 9.0 stays 9.0 in the table test.
    EXPECT_EQ(r.out,
              "{\"t\":0,\"phrase\":\"민수\"}\n"
              "{\"t\":2,\"error\":\"recogniser stopped\"}\n"
              "{\"t\":9,\"phrase\":\"민수\"}\n"
              "{\"t\":9,\"error\":\"and this\"}\n");
    for (const char* expected :
         {"line 2: ", "line 4: ", "line 5: ", "line 6: ", "line 7: ", "line 8: ", "line 9: ", "line 10: "}) {
        EXPECT_NE(r.err.find(std::string("zelvo gate: ") + expected), std::string::npos) << expected << r.err;
    }
    EXPECT_EQ(lineCount(r.err), 8u) << r.err;
}

// The input file exists but is empty, so the gate meets the end of input at once; that is a normal
// end with status 0.
TEST_F(ZelvoCli, GateWithEmptyInputPrintsNothing) {
    const CliRun r = run({"gate", "--locale", "en-US", "--phrase", "Minsu"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

}  // namespace
