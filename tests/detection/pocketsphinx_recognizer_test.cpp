// SPDX-License-Identifier: Apache-2.0
// The PocketSphinx recogniser with Debian's US English model, fed with flite speech.
#include "detection/pocketsphinx_recognizer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pocketsphinx.h>
#include <nlohmann/json.hpp>

#include "detection/phrase_prior.h"
#include "detection/wake_phrase_detector.h"
#include "detection/wav_file.h"
#include "detection_doubles.h"
#include "matching/transcript_tracking.h"
#include "matching/wake_phrase_matching.h"
#include "pulse_fixture.h"
#include "support/temporary_directory.h"

namespace zelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct WordsCase {
    const char* text;
    std::vector<std::string> words;
};

class RecognizerWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(RecognizerWordsTest, FoldsToTheDecodersWords) {
    EXPECT_THAT(recognizerWords(GetParam().text), ElementsAreArray(GetParam().words));
}

INSTANTIATE_TEST_SUITE_P(Phrases, RecognizerWordsTest,
                         ::testing::Values(WordsCase{"Dr. Smith", {"dr", "smith"}},
                                           WordsCase{"James", {"james"}}, WordsCase{"José", {"jose"}},
                                           WordsCase{"Zoë", {"zoe"}}, WordsCase{"민수", {"minsu"}},
                                           WordsCase{"O'Neil", {"o'neil"}}, WordsCase{"'Quoted'", {"quoted"}},
                                           WordsCase{"Mary-Jane  Watson", {"mary", "jane", "watson"}},
                                           WordsCase{"Agent 47", {"agent", "47"}}, WordsCase{"", {}},
                                           WordsCase{" ... ", {}}));

TEST(SpokenNumberTest, SaysNumbersInTheDictionarysWords) {
    using Words = std::vector<std::string>;
    const struct {
        const char* digits;
        Words words;
    } cases[] = {
        {"0", {"zero"}},
        {"7", {"seven"}},
        {"13", {"thirteen"}},
        {"40", {"forty"}},
        {"47", {"forty", "seven"}},
        {"100", {"one", "hundred"}},
        {"305", {"three", "hundred", "five"}},
        {"1000", {"one", "thousand"}},
        {"2024", {"two", "thousand", "twenty", "four"}},
        {"999999", {"nine", "hundred", "ninety", "nine", "thousand", "nine", "hundred", "ninety", "nine"}},
        {"007", {"zero", "zero", "seven"}},
        {"1234567", {"one", "two", "three", "four", "five", "six", "seven"}},
        {"", {}},
        {"4a", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spokenNumber(c.digits), c.words) << c.digits;
    }
}

TEST(RevisedWordsTest, OnlyWhatARevisionAddsOrChangesWithItsContext) {
    using Words = std::vector<std::string>;
    const struct {
        const char* name;
        Words taken;
        Words next;
        std::size_t context;
        Words added;
    } cases[] = {
        {"grows", {"hey", "james"}, {"hey", "james", "can"}, 1, {"can"}},
        // The name the revision did not touch is not given again.
        {"first word revised",
         {"k", "minsu", "can", "you", "come", "here"},
         {"he", "minsu", "can", "you", "come", "here"},
         0,
         {"he"}},
        {"middle revised and grown",
         {"hey", "jane", "can", "you"},
         {"hey", "james", "can", "you", "come"},
         0,
         {"james", "can", "you", "come"}},
        // «dr» completes «dr smith» with a word that stays: the context keeps the phrase whole.
        {"revision next to a kept word",
         {"the", "gulf", "of", "smith", "can"},
         {"the", "dr", "smith", "can"},
         1,
         {"the", "dr", "smith"}},
        {"context clipped at the ends", {"gulf", "smith"}, {"dr", "smith"}, 3, {"dr", "smith"}},
        {"words dropped", {"hey", "james", "can"}, {"hey", "can"}, 1, {}},
        {"shrunk", {"hey", "james", "can"}, {"hey"}, 1, {}},
        {"same", {"hey", "james"}, {"hey", "james"}, 1, {}},
        {"nothing taken yet", {}, {"hey", "james"}, 1, {"hey", "james"}},
        {"all different", {"the", "games"}, {"hey", "james"}, 0, {"hey", "james"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(revisedWords(c.taken, c.next, c.context), c.added) << c.name;
    }
}

TEST(FallbackPronunciationTest, ComesFromFlitesLexiconInTheDecodersPhones) {
    EXPECT_EQ(fallbackPronunciation("minsu"), "M IH N S UW");
    EXPECT_EQ(fallbackPronunciation("jiwoo"), "JH IH W UW");
    EXPECT_EQ(fallbackPronunciation("seojun"), "S OW JH AH N");  // schwa "ax" becomes AH
    EXPECT_EQ(fallbackPronunciation(""), "");
}

class PocketSphinxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PocketSphinxRecognizer().isAvailable()) {
            GTEST_SKIP() << "pocketsphinx-en-us is not installed";
        }
    }

    // Decodes the audio in 100 ms buffers as the detector does; returns every delivered transcript.
    std::vector<std::string> decode(const AudioBuffer& audio, std::vector<std::string> contextual,
                                    Recognizer& recognizer) {
        RecognitionSettings settings{true, true, std::move(contextual)};
        auto request = recognizer.makeRequest(settings);
        std::vector<std::string> transcripts;
        errors.clear();
        auto task = recognizer.recognitionTask(
            *request, [&](const std::optional<std::string>& t, const std::optional<DetectionError>& e) {
                if (t) {
                    transcripts.push_back(*t);
                }
                if (e) {
                    errors.push_back(*e);
                }
            });
        for (std::size_t i = 0; i < audio.size(); i += 1600) {
            request->append(
                AudioBuffer(audio.begin() + static_cast<std::ptrdiff_t>(i),
                            audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + 1600))));
        }
        request->endAudio();
        return transcripts;
    }

    std::vector<std::string> decode(const AudioBuffer& audio, std::vector<std::string> contextual) {
        PocketSphinxRecognizer recognizer;
        return decode(audio, std::move(contextual), recognizer);
    }

    AudioBuffer speech(const std::string& text, const std::string& voice = "slt") {
        return readWavFile(testing::speechFile(dir.path(), "s" + std::to_string(++count), text, voice));
    }

    AudioBuffer fixture(const std::string& said, const std::string& voice, const std::string& condition) {
        const auto file = dir.file("fixture-" + std::to_string(++count) + ".wav");
        testing::runOrThrow({"/usr/bin/python3", ZELVO_MAKE_CORPUS, file, "--fixture", said, "--voice", voice,
                             "--condition", condition});
        return readWavFile(file);
    }

    // What the recogniser gave and each judgement of a candidate call it wrote to its evidence dump.
    struct Judged {
        std::vector<std::string> transcripts;
        std::vector<nlohmann::json> judgements;
    };

    Judged decodeJudged(const AudioBuffer& audio, std::vector<std::string> phrases, bool keywordPass) {
        const auto evidence = dir.file("evidence-" + std::to_string(++count) + ".jsonl");
        ::setenv("ZELVO_CALL_EVIDENCE", evidence.c_str(), 1);
        ::setenv("ZELVO_KEYWORD_CANDIDATES", keywordPass ? "1" : "0", 1);
        Judged judged;
        judged.transcripts = decode(audio, std::move(phrases));
        ::unsetenv("ZELVO_CALL_EVIDENCE");
        ::unsetenv("ZELVO_KEYWORD_CANDIDATES");
        std::ifstream in(evidence);
        for (std::string line; std::getline(in, line);) {
            judged.judgements.push_back(nlohmann::json::parse(line));
        }
        return judged;
    }

    test::TemporaryDirectory dir{"zelvo-sphinx"};
    int count = 0;
    std::vector<DetectionError> errors;
};

TEST_F(PocketSphinxTest, SaysTheNamesTokensForACallWithATitleAndAName) {
    auto audio = speech("good morning doctor smith");
    const auto transcripts = decode(audio, {"Dr. Smith"});
    ASSERT_FALSE(transcripts.empty());
    EXPECT_THAT(transcripts.back(), HasSubstr("dr smith"));
    EXPECT_THAT(errors, IsEmpty());
}

TEST_F(PocketSphinxTest, KnowsANameMissingFromTheDictionary) {
    auto audio = speech("excuse me Minsu, do you have a minute");
    const auto transcripts = decode(audio, {"Minsu"});
    ASSERT_FALSE(transcripts.empty());
    EXPECT_THAT(transcripts.back(), HasSubstr("minsu"));
}

// The search keeps only the general model's frequent words; a phrase's rare one («Thaddeus», far past
// them) stays.
TEST_F(PocketSphinxTest, KnowsARareNameOfThePhrases) {
    const auto transcripts = decode(speech("excuse me Thaddeus, do you have a minute"), {"Thaddeus"});
    ASSERT_FALSE(transcripts.empty());
    EXPECT_THAT(transcripts.back(), HasSubstr("thaddeus"));
}

// A phrase's own tokens come out even when the decoder cannot spell them: «민수» for the word it
// hears as "minsu", «47» for "forty seven".
TEST_F(PocketSphinxTest, SaysThePhrasesOwnTokens) {
    const struct {
        const char* phrase;
        const char* said;
        const char* heard;
    } cases[] = {
        {"민수", "excuse me Minsu, do you have a minute", "민수"},
        {"Agent 47", "good morning agent forty seven", "agent 47"},
    };
    for (const auto& c : cases) {
        const auto transcripts = decode(speech(c.said), {c.phrase});
        ASSERT_FALSE(transcripts.empty()) << c.phrase;
        EXPECT_THAT(transcripts.back(), HasSubstr(c.heard)) << c.phrase;
        EXPECT_TRUE(matchWakePhrases(transcripts.back(), {c.phrase}, "en-US")) << transcripts.back();
    }
}

TEST_F(PocketSphinxTest, TheTranscriptOnlyGrowsAcrossUtterances) {
    auto audio = speech("hey James, can you come here");
    const auto pause = AudioBuffer(2 * kCaptureSampleRate, 0);
    audio.insert(audio.end(), pause.begin(), pause.end());
    // The comma sets the name off: run on at the end, the verification would leave it out.
    const auto second = speech("the meeting is starting now, James", "awb");
    audio.insert(audio.end(), second.begin(), second.end());
    const auto transcripts = decode(audio, {"James"});
    ASSERT_GE(transcripts.size(), 2U);
    for (std::size_t i = 1; i < transcripts.size(); ++i) {
        const auto update = incrementalTranscriptUpdate(transcripts[i - 1], transcripts[i]);
        EXPECT_EQ(update.kind(), IncrementalTranscriptUpdate::Kind::append)
            << "«" << transcripts[i - 1] << "» → «" << transcripts[i] << "»";
        EXPECT_FALSE(update.text().empty()) << "a result repeats the one before";
    }
    EXPECT_THAT(transcripts.back(), HasSubstr("meeting"));
    EXPECT_THAT(transcripts.back(), HasSubstr("james"));
}

TEST_F(PocketSphinxTest, ACallAfterALongSilenceIsHeardWhole) {
    // The bound on an utterance's length counts from where speech began: speech that starts just
    // before ten seconds of silence are up is not cut, which garbled the words after the cut
    // ("james sit on you gandhi air").
    for (const double silence : {9.2, 9.3, 9.4, 9.6}) {
        auto audio = AudioBuffer(static_cast<std::size_t>(silence * kCaptureSampleRate), 0);
        const auto call = speech("hey James, can you come here");
        audio.insert(audio.end(), call.begin(), call.end());
        const auto transcripts = decode(audio, {"James"});
        ASSERT_FALSE(transcripts.empty()) << silence << " s of silence";
        EXPECT_THAT(transcripts.back(), HasSubstr("james can you come here")) << silence << " s of silence";
    }
}

TEST_F(PocketSphinxTest, SilenceGivesNoResultAndCancelStopsResults) {
    EXPECT_THAT(decode(AudioBuffer(3 * kCaptureSampleRate, 0), {"James"}), IsEmpty());

    PocketSphinxRecognizer recognizer;
    auto request = recognizer.makeRequest({true, true, {"James"}});
    int results = 0;
    auto task = recognizer.recognitionTask(
        *request,
        [&](const std::optional<std::string>&, const std::optional<DetectionError>&) { ++results; });
    task->cancel();
    request->append(speech("hey James, can you come here"));
    request->endAudio();
    EXPECT_EQ(results, 0);
}

// The favoured search readily hears a call phrase in an ordinary word that sounds like it («an apple»
// as "ann apple", «good will»); the verification keeps such words out of the transcript, while the
// phrase said as a call gets through.
TEST_F(PocketSphinxTest, AWordThatSoundsLikeThePhraseIsNoCall) {
    const std::vector<std::string> phrases = {"Ann", "Will", "Mark", "Grace"};
    const char* sentences[] = {
        "I have an apple and an orange",          "an hour later they went home",
        "let's go to the annual meeting",         "I will send the report this evening",
        "the marketing team will mark the dates", "the grace period ends on friday",
    };
    for (const auto* voice : {"slt", "rms"}) {
        // One stream per voice, the sentences 1.2 s apart, as someone would say them in a room.
        AudioBuffer audio;
        for (const auto* sentence : sentences) {
            const auto said = speech(sentence, voice);
            audio.insert(audio.end(), said.begin(), said.end());
            audio.insert(audio.end(), static_cast<std::size_t>(1.2 * kCaptureSampleRate), 0);
        }
        for (const auto& transcript : decode(audio, phrases)) {
            EXPECT_FALSE(matchWakePhrases(transcript, phrases, "en-US"))
                << voice << ": «" << transcript << "»";
        }
    }
}

TEST_F(PocketSphinxTest, ThePhraseSaidAsACallIsHeard) {
    const struct {
        const char* phrase;
        const char* said;
        const char* voice;
    } cases[] = {
        {"Olivia", "Olivia, can you come here?", "slt"},
        {"Minsu", "Minsu, can you come here?", "rms"},
        {"James", "excuse me James, do you have a minute", "awb"},
    };
    for (const auto& c : cases) {
        const auto transcripts = decode(speech(c.said, c.voice), {c.phrase});
        EXPECT_TRUE(
            std::any_of(transcripts.begin(), transcripts.end(),
                        [&](const std::string& t) { return matchWakePhrases(t, {c.phrase}, "en-US"); }))
            << c.phrase << " in «" << c.said << "» (" << c.voice << ")";
    }
}

// Phrase words the general language model lacks once crashed the search (an invalid read in its n-gram
// trie, a few times in every three runs with twenty romanised names): every decode here runs the search
// over such words, in the history and as the next word, and the keyphrase pass over all the names, under
// ASan in the test command.
TEST_F(PocketSphinxTest, ManyNamesMissingFromTheDictionaryAreHeardWithoutACrash) {
    const std::vector<std::string> korean = {
        "James",  "Minsu",  "Jiwoo",   "Seojun", "Hayoon",  "Doyun", "Siwoo", "Jiho",   "Yejun", "Juwon",
        "Eunwoo", "Ha-eun", "Seoyeon", "Jiwon",  "Chaewon", "Subin", "Yuna",  "Dahyun", "Jisoo", "Taeyang"};
    std::vector<std::string> madeUp;
    for (const auto* first : {"Zor", "Quel", "Vash", "Trin", "Mox", "Plin"}) {
        for (const auto* last : {"avek", "imbo", "uzet", "olin", "esh", "arvo", "ippa"}) {
            madeUp.push_back(std::string(first) + last);
        }
    }
    const struct {
        const std::vector<std::string>& phrases;
        const char* said;
        const char* heard;
    } cases[] = {
        {korean, "James, can you come here?", "james"},
        {korean, "Minsu, can you come here?", "minsu"},
        {korean, "excuse me Taeyang, do you have a minute", "taeyang"},
        {madeUp, "hey Zoravek, can you come here", ""},
    };
    for (const auto& c : cases) {
        const auto transcripts = decodeJudged(speech(c.said), c.phrases, true).transcripts;
        EXPECT_THAT(errors, IsEmpty()) << c.said;
        if (*c.heard) {
            ASSERT_FALSE(transcripts.empty()) << c.said;
            EXPECT_THAT(transcripts.back(), HasSubstr(c.heard)) << c.said;
        }
    }
}

// A call in brown noise whose partial hypotheses, with these six phrases, once came at a moment the
// search's table of word exits was exactly full: the library's assertion ended the process.
TEST_F(PocketSphinxTest, ACallInNoiseWithSixPhrasesIsDecodedWithoutAnAbort) {
    const auto audio = readWavFile(std::string(ZELVO_DETECTION_DATA) + "/recogniser_abort_call.wav");
    ASSERT_FALSE(audio.empty());
    const auto transcripts =
        decode(audio, {"Olivia", "Marcus", "Priya", "Daniel", "Professor Grant", "Minsu"});
    EXPECT_THAT(errors, IsEmpty());
    ASSERT_FALSE(transcripts.empty());
    EXPECT_THAT(transcripts.back(), HasSubstr("olivia"));
}

// Fixtures from the speech corpus's test voices and rooms (make_corpus.py --fixture), none of which the
// verifier's weights were fitted on, heard with the corpus's ten names: a name called is taken, with a
// greeting or without, the comma said or not, alone after its greeting; the same sounds in a sentence
// that calls nobody are not, in noise and in a reverberant room too.
TEST_F(PocketSphinxTest, CorpusFixturesAreJudgedAsCallsOrSentences) {
    const std::vector<std::string> phrases = {"Ann", "Will",  "Mark",  "Grace",     "James",
                                              "Dan", "Minsu", "Jiwoo", "Dr. Smith", "Olivia"};
    const struct {
        const char* said;
        const char* voice;
        const char* condition;
        const char* called;  // empty: no call
    } cases[] = {
        {"hey Olivia", "flite-slt", "quiet", "Olivia"},
        {"hey Olivia", "flite-rms", "quiet", "Olivia"},
        {"hey Olivia", "fest-ked_diphone", "quiet", "Olivia"},
        {"hey Olivia", "fest-cmu_us_slt_arctic_hts", "quiet", "Olivia"},
        {"morning Minsu", "flite-slt", "quiet", "Minsu"},
        {"excuse me, Doctor Smith", "fest-ked_diphone", "quiet", "Dr. Smith"},
        {"Olivia, your phone is ringing", "flite-slt", "quiet", "Olivia"},
        {"Minsu, can you come here", "flite-rms", "brown", "Minsu"},
        {"can you come here, Olivia", "fest-ked_diphone", "quiet", "Olivia"},
        {"Doctor Smith, the client is on the phone", "flite-slt", "reverb", "Dr. Smith"},
        {"sorry James, the printer is jammed again", "fest-cmu_us_slt_arctic_hts", "quiet", "James"},
        {"hey Grace, can you come here", "flite-slt", "quiet", "Grace"},
        {"I have an apple and an orange", "fest-ked_diphone", "brown", ""},
        {"let's go to the annual meeting", "flite-rms", "reverb", ""},
        {"please mark the date in your calendar", "fest-ked_diphone", "quiet", ""},
        {"the grace period ends on friday", "fest-ked_diphone", "reverb", ""},
        {"i will send the report this evening", "flite-slt", "quiet", ""},
        {"the olive oil is in the cupboard", "fest-cmu_us_slt_arctic_hts", "quiet", ""},
        {"the danish team won again", "flite-rms", "quiet", ""},
        {"hey, can you come here", "flite-slt", "quiet", ""},
        {"the doctor said it was nothing serious", "flite-rms", "quiet", ""},
    };
    for (const auto& c : cases) {
        const auto file = dir.file("fixture-" + std::to_string(++count) + ".wav");
        testing::runOrThrow({"/usr/bin/python3", ZELVO_MAKE_CORPUS, file, "--fixture", c.said, "--voice",
                             c.voice, "--condition", c.condition});
        std::string heard;
        for (const auto& t : decode(readWavFile(file), phrases)) {
            if (const auto match = matchWakePhrases(t, phrases, "en-US"); match && heard.empty()) {
                heard = match->targetPhrase;
            }
        }
        EXPECT_EQ(heard, c.called) << "«" << c.said << "» by " << c.voice << ", " << c.condition;
    }
}

// Said on its own, the clip ending at the name: no pause after it and no next word, and the search
// often hears the greeting as "a" or "they"; the utterance's end must still let the name be judged.
TEST_F(PocketSphinxTest, AGreetingAndTheNameOnTheirOwnAreACall) {
    const struct {
        const char* said;
        const char* phrase;
        const char* voice;
    } cases[] = {
        {"hey Olivia", "Olivia", "slt"},
        {"hey Olivia", "Olivia", "awb"},
        {"hey James", "James", "awb"},
        {"thanks Olivia", "Olivia", "slt"},
    };
    const std::vector<std::string> phrases = {"Ann", "Will",  "Mark",  "Grace",     "James",
                                              "Dan", "Minsu", "Jiwoo", "Dr. Smith", "Olivia"};
    for (const auto& c : cases) {
        const auto raw = testing::speechFile(dir.path(), "alone" + std::to_string(++count), c.said, c.voice);
        const auto file = dir.file("alone-trimmed" + std::to_string(count) + ".wav");
        // Nothing after the name: the clip ends where its sound does.
        testing::runOrThrow({"sox", raw, file, "reverse", "silence", "1", "0.02", "0.5%", "reverse"});
        const auto transcripts = decode(readWavFile(file), phrases);
        const bool called = std::any_of(transcripts.begin(), transcripts.end(), [&](const std::string& t) {
            const auto match = matchWakePhrases(t, phrases, "en-US");
            return match && match->targetPhrase == c.phrase;
        });
        EXPECT_TRUE(called) << "«" << c.said << "» by " << c.voice << ": "
                            << (transcripts.empty() ? "nothing" : transcripts.back());
    }
}

// The keyphrase pass decodes each utterance's sound again: its hit on the called phrase lies over the
// frames where the n-gram search heard it (the two passes count frames alike), and the lattice the
// posteriors come from is the same after the pass as without it.
TEST_F(PocketSphinxTest, TheKeyphrasePassHearsTheCalledNameWhereTheSearchDoes) {
    const std::vector<std::string> phrases = {"Ann", "Grace", "James", "Olivia"};
    const struct {
        const char* said;
        const char* voice;
        const char* condition;
        const char* phrase;
    } cases[] = {
        // Ending the utterance, unset off: judged on the final hypothesis, which the pass informs.
        {"could you have a look at this Grace", "flite-slt", "quiet", "grace"},
        {"the meeting is starting now, James", "fest-ked_diphone", "brown", "james"},
    };
    for (const auto& c : cases) {
        const auto audio = fixture(c.said, c.voice, c.condition);
        const auto with = decodeJudged(audio, phrases, true);
        const auto without = decodeJudged(audio, phrases, false);
        const auto heard = [&](const Judged& judged) {
            const auto& rows = judged.judgements;
            return std::find_if(rows.begin(), rows.end(), [&](const nlohmann::json& r) {
                return r["source"] == "search" && r["ended"] == true && r["phrase"] == c.phrase;
            });
        };
        const auto on = heard(with);
        const auto off = heard(without);
        ASSERT_NE(on, with.judgements.end()) << "the search did not hear «" << c.said << "»";
        ASSERT_NE(off, without.judgements.end()) << c.said;
        EXPECT_EQ((*on)["keywordHit"], 1) << c.said;
        EXPECT_GE((*on)["keywordScore"].get<double>(), -4.0) << c.said;
        EXPECT_LE((*on)["keywordScore"].get<double>(), 4.0) << c.said;
        EXPECT_EQ((*on)["start"], (*off)["start"]) << c.said;
        EXPECT_EQ((*on)["posterior"], (*off)["posterior"]) << c.said;
        EXPECT_EQ((*off)["keywordHit"], 0) << c.said;
    }
}

// The verifier also asks the final lattice how much of it holds the phrase with the phrases' favour
// nearly taken away: in noise, the favour holds up a «Minsu» in "sorry Ann, are you coming to lunch" over
// most of the lattice, the sound alone over little of it.
// The search goes on with its own prior afterwards, so the next utterance's lattice is scored with the
// favour again.
TEST_F(PocketSphinxTest, ThePlainPosteriorLeavesTheSearchItsPrior) {
    const auto call = fixture("sorry Ann are you coming to lunch", "flite-slt", "brown10");
    AudioBuffer audio = call;
    audio.insert(audio.end(), 16000, 0);
    audio.insert(audio.end(), call.begin(), call.end());
    const auto judged = decodeJudged(audio, {"Ann", "Minsu", "Olivia"}, false);
    std::vector<double> starts;
    for (const auto& r : judged.judgements) {
        EXPECT_GE(r["plainPosterior"].get<double>(), 0.0) << r.dump();
        EXPECT_LE(r["plainPosterior"].get<double>(), 1.0) << r.dump();
        if (r["phrase"] == "minsu" && r["lattice"] == 1 && r["posterior"].get<double>() > 0.5) {
            EXPECT_LT(r["plainPosterior"].get<double>(), r["posterior"].get<double>() / 2) << r.dump();
            starts.push_back(r["start"].get<double>());
        }
    }
    ASSERT_EQ(starts.size(), 2u) << "«Minsu» over most of each utterance's final lattice";
    EXPECT_GT(starts[1] - starts[0], 2.0);
}

// Candidates the keyphrase search alone heard are judged like the lattice's, and written to the dump with
// their source; the search's and the lattice's candidates, in this utterance and the next ones, are
// judged as without the pass; switched off, there is no trace of it.
TEST_F(PocketSphinxTest, TheKeyphrasePassOnlyAddsCandidates) {
    const std::vector<std::string> phrases = {"Ann", "Will", "Mark", "Grace", "James", "Dan", "Olivia"};
    AudioBuffer audio;
    for (const auto& [said, voice, condition] :
         {std::tuple{"I have an apple and an orange", "fest-ked_diphone", "brown"},
          std::tuple{"excuse me Will the taxi is here", "flite-awb", "reverb"},
          std::tuple{"the stock market fell again today", "flite-slt", "brown"},
          std::tuple{"hey Grace, can you come here", "flite-slt", "reverb"}}) {
        const auto part = fixture(said, voice, condition);
        audio.insert(audio.end(), part.begin(), part.end());
    }
    const auto with = decodeJudged(audio, phrases, true);
    const auto without = decodeJudged(audio, phrases, false);
    const auto withoutPassFields = [](nlohmann::json r) {
        for (const auto* field : {"keywordHit", "keywordScore", "keyword"}) {
            EXPECT_TRUE(r.contains(field)) << r.dump();
            r.erase(field);
        }
        return r;
    };
    std::vector<nlohmann::json> others;
    std::size_t keyword = 0;
    bool keywordAccepted = false;
    for (const auto& r : with.judgements) {
        if (r["source"] == "keyword") {
            ++keyword;
            keywordAccepted |= r["verdict"] == "accepted";
            EXPECT_EQ(r["keyword"], 1) << r.dump();
            EXPECT_EQ(r["keywordHit"], 1) << r.dump();
            EXPECT_EQ(r["offBestPath"], 1) << r.dump();
            EXPECT_EQ(r["ended"], true) << r.dump();
        } else {
            EXPECT_EQ(r["keyword"], 0) << r.dump();
            others.push_back(withoutPassFields(r));
        }
    }
    EXPECT_GT(keyword, 0U) << "the keyphrase search proposed nothing";
    std::vector<nlohmann::json> old;
    for (const auto& r : without.judgements) {
        EXPECT_NE(r["source"], "keyword") << r.dump();
        EXPECT_EQ(r["keywordHit"], 0) << r.dump();
        old.push_back(withoutPassFields(r));
    }
    EXPECT_EQ(others, old);
    if (!keywordAccepted) {
        EXPECT_EQ(with.transcripts, without.transcripts);
    }
}

TEST_F(PocketSphinxTest, FilesThatAreNotAModelAreNoModel) {
    // sphinxbase would end the process on these; they must not get that far.
    std::filesystem::create_directories(dir / "hmm");
    for (const auto* name : {"mdef", "means", "variances", "transition_matrices", "noisedict"}) {
        std::ofstream(dir / "hmm" / name) << "not a model";
    }
    std::ofstream(dir / "lm.bin") << "not a language model";
    std::ofstream(dir / "words.dict") << "hello HH AH L OW\n";
    EXPECT_FALSE(
        PocketSphinxRecognizer({dir.file("hmm"), dir.file("lm.bin"), dir.file("words.dict")}).isAvailable());
    EXPECT_TRUE(PocketSphinxRecognizer().isAvailable());
}

// The phrases' model must be one sphinxbase reads, whatever the phrases: a model it cannot read leaves
// the search with the general model alone, and every rare name out of reach.
TEST(PhrasePriorTest, EveryPhraseIsLikelierAfterAGreetingInTheBlend) {
    const PocketSphinxModel paths;
    if (!PocketSphinxRecognizer().isAvailable()) {
        GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    }
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, nullptr);
    logmath_t* logmath = logmath_init(1.0001, 0, TRUE);
    ngram_model_t* general = ngram_model_read(config, paths.languageModelPath.c_str(), NGRAM_AUTO, logmath);
    ASSERT_NE(general, nullptr);
    const std::vector<std::vector<std::vector<std::string>>> cases = {
        {{"ann"}},
        {{"dr", "smith"}, {"olivia"}},
        {{"minsu"}, {"jiwoo"}, {"will"}},
        // Phrase words that are also the model's own words of context.
        {{"hey"}, {"can", "you"}, {"morning", "star"}},
    };
    for (const auto shape : {PhrasePriorShape::alone, PhrasePriorShape::inContext}) {
        for (const auto& phrases : cases) {
            ngram_model_t* blend = phraseBlend(config, logmath, general, phrases, shape, 0.3F);
            ASSERT_NE(blend, general) << phrases.front().front();
            for (const auto& phrase : phrases) {
                const auto& word = phrase.front();
                const int32 inBlend = ngram_score(blend, word.c_str(), "hey", nullptr);
                const int32 inGeneral = ngram_score(general, word.c_str(), "hey", nullptr);
                EXPECT_GT(inBlend, inGeneral) << word;
                EXPECT_GT(inBlend, ngram_score(blend, "zebra", "hey", nullptr)) << word;
            }
            ngram_model_free(blend);
        }
    }
    ngram_model_free(general);
    logmath_free(logmath);
    cmd_ln_free_r(config);
}

TEST(PocketSphinxAvailabilityTest, AMissingModelFileIsSpeechUnavailable) {
    PocketSphinxModel model;
    model.languageModelPath = "/nonexistent/en-us.lm.bin";
    EXPECT_FALSE(PocketSphinxRecognizer(model).isAvailable());

    auto log = std::make_shared<testing::CallLog>();
    WakePhraseDetectorServices services;
    services.permissionProvider =
        std::make_shared<testing::ScriptedPermissionProvider>(log, AuthorizationStatus::authorized, true);
    services.makeRecognizer = [model](const std::string&) {
        return std::make_unique<PocketSphinxRecognizer>(model);
    };
    auto detector = WakePhraseDetector::create("en-US", services);
    std::vector<DetectionError> reported;
    detector->start(
        {"James"}, [](const std::string&) {}, [&](const DetectionError& e) { reported.push_back(e); });
    EXPECT_THAT(reported, ElementsAre(DetectionError(AppError::speechUnavailable("en-US"))));
    EXPECT_THAT(log->entries(), IsEmpty()) << "no permission is asked";
}

TEST(PocketSphinxAvailabilityTest, OnlyEnglishLocalesHaveARecogniser) {
    EXPECT_NE(makePocketSphinxRecognizer("en-US"), nullptr);
    EXPECT_NE(makePocketSphinxRecognizer("en_GB"), nullptr);
    EXPECT_EQ(makePocketSphinxRecognizer("ko-KR"), nullptr);
    EXPECT_EQ(makePocketSphinxRecognizer(""), nullptr);
}

}  // namespace
}  // namespace zelvo
