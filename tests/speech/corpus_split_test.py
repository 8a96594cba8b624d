#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The corpus's tuning/test split: figures are only honest when no test voice or sentence can reach the
tuning side, and when the test clips are the same whichever side is built."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_corpus  # noqa: E402

VOICES = {make_corpus.voice_id(v): v for v in make_corpus.VOICES + make_corpus.ESPEAK_VOICES}


class SplitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.parts = make_corpus.the_split()
        cls.plans = {size: make_corpus.plan(size, "both")[0] for size in ("tiny", "small", "full")}

    def test_the_two_sides_share_no_voice_speaker_or_sentence(self):
        for key in ("voices", "hardVoices", "callSentences", "nearMissSentences", "boundarySentences",
                    "officeSentences"):
            tune, test = set(self.parts[key]["tune"]), set(self.parts[key]["test"])
            with self.subTest(key=key):
                self.assertTrue(tune and test)
                self.assertFalse(tune & test)
        for key in ("voices", "hardVoices"):
            speakers = [{VOICES[v][2] for v in self.parts[key][side]} for side in ("tune", "test")]
            self.assertFalse(speakers[0] & speakers[1], key)
        # Every name's boundary sentences cut between the two sides, none of them a near-miss sentence too.
        names = {text: name for name, text in make_corpus.BOUNDARY}
        for side in ("tune", "test"):
            mine = [names[t] for t in self.parts["boundarySentences"][side]]
            for phrase, _ in make_corpus.PHRASES:
                self.assertGreaterEqual(mine.count(phrase), 3, (side, phrase))
        self.assertFalse(set(names) & {n[2] for n in make_corpus.NEAR_MISSES})
        # Both synthesizers on both sides, and «hey NAME» alone only among the test sentences.
        for side in ("tune", "test"):
            self.assertEqual({VOICES[v][0] for v in self.parts["voices"][side]}, {"flite", "festival"})
        self.assertIn("alone-hey", self.parts["callSentences"]["test"])

    def test_every_clip_has_its_voice_and_sentence_on_its_side(self):
        near = {f"near-{i}": n[2] for i, n in enumerate(make_corpus.NEAR_MISSES)}
        seam = {f"boundary-{i}": text for i, (_, text) in enumerate(make_corpus.BOUNDARY)}
        for size, clips in self.plans.items():
            for c in clips:
                side = self.parts["hardVoices" if c["hard"] else "voices"][c["split"]]
                with self.subTest(size=size, file=c["file"]):
                    self.assertIn(c["voice"], side)
                    if c["kind"] == "call":
                        self.assertIn(c["sentence"], self.parts["callSentences"][c["split"]])
                    elif c["kind"] == "nearmiss":
                        self.assertIn(near[c["sentence"]], self.parts["nearMissSentences"][c["split"]])
                    elif c["kind"] == "boundary":
                        self.assertEqual(seam[c["sentence"]], c["text"])
                        self.assertIn(c["text"], self.parts["boundarySentences"][c["split"]])
                    else:
                        pool = set(self.parts["officeSentences"][c["split"]])
                        self.assertTrue(all(s in pool for s in c["text"].rstrip(".").split(". ")))
                    if "talker" in c:
                        self.assertNotEqual(VOICES[c["talker"]][2], VOICES[c["voice"]][2])

    def test_a_side_built_alone_is_the_same_as_in_both(self):
        for size in ("tiny", "full"):
            both = [c for c in self.plans[size] if c["split"] == "test"]
            alone = make_corpus.plan(size, "test")[0]
            self.assertEqual(both, alone, size)
            self.assertEqual(make_corpus.plan(size, "both")[0], self.plans[size], "deterministic")

    def test_the_boundary_sentences_leave_every_other_clip_as_it_was(self):
        for size in ("medium", "full"):
            with_them = make_corpus.plan(size, "both")[0]
            saved = make_corpus.SIZES[size]["boundary"]
            try:
                make_corpus.SIZES[size]["boundary"] = 0
                without = make_corpus.plan(size, "both")[0]
            finally:
                make_corpus.SIZES[size]["boundary"] = saved
            self.assertEqual(with_them[:len(without)], without, size)
            self.assertEqual({c["kind"] for c in with_them[len(without):]}, {"boundary"}, size)

    def test_the_corpus_covers_what_is_reported(self):
        clips = [c for c in self.plans["full"] if c["split"] == "test" and not c["hard"]]
        calls = [c for c in clips if c["kind"] == "call"]
        for cond in make_corpus.CONDITIONS:
            with self.subTest(condition=cond):
                here = [c for c in calls if c["condition"] == cond]
                self.assertTrue(any(c["sentence"] == "alone-hey" for c in here))
                self.assertEqual({c["position"] for c in here}, {"start", "middle", "end"})
                self.assertEqual({c["greeting"] for c in here}, {True, False})
                self.assertEqual({c["comma"] for c in here}, {True, False})
                self.assertEqual({c["rate"] for c in here}, set(make_corpus.RATES))
        self.assertEqual({c["phrase"] for c in calls}, {p for p, _ in make_corpus.PHRASES})
        office = sum(c["seconds"] for c in clips if c["kind"] == "office")
        self.assertGreaterEqual(office, 3600)
        # Names as ordinary words among the near-miss sentences.
        words = {w for c in clips if c["kind"] == "nearmiss" for w in make_corpus.words(c["text"])}
        self.assertLessEqual({"will", "mark", "grace", "an"}, words)
        # Every boundary sentence of each side said by a voice that is not hard, in every condition.
        for side in ("tune", "test"):
            seam = [c for c in self.plans["full"] if c["split"] == side and c["kind"] == "boundary" and not c["hard"]]
            self.assertEqual({c["text"] for c in seam}, set(self.parts["boundarySentences"][side]), side)
            self.assertEqual({c["condition"] for c in seam}, set(make_corpus.CONDITIONS), side)

    def test_a_call_sentence_is_whole_text_with_the_name_once(self):
        for c in self.plans["full"]:
            if c["kind"] != "call":
                continue
            with self.subTest(text=c["text"]):
                self.assertNotIn("{", c["text"])
                self.assertEqual(c["text"].count(c["spoken"]), 1)
                self.assertEqual("," in c["text"], c["comma"])


if __name__ == "__main__":
    unittest.main()
