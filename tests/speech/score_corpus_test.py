#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The scorer runs its systems on many threads at once: a file they share must be whole whenever one of
them reads it."""

import concurrent.futures
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score_corpus  # noqa: E402

PHRASES = ["Ann", "Will", "Mark", "Grace", "James", "Dan", "Minsu", "Jiwoo", "Dr. Smith", "Olivia"]


class KeyphraseFileTest(unittest.TestCase):
    def test_threads_asking_at_once_each_get_the_whole_file(self):
        for _ in range(30):
            with tempfile.TemporaryDirectory() as work:
                # The dictionary is not needed for the keyphrase file: only the phone counts are.
                kws = score_corpus.Kws.__new__(score_corpus.Kws)
                kws.work, kws.exponent, kws.phones = work, 2, {p: 4 for p in PHRASES}

                def lines(_):
                    with open(kws.keyfile(PHRASES)) as f:
                        return len(f.read().splitlines())

                with concurrent.futures.ThreadPoolExecutor(13) as pool:
                    self.assertEqual(list(pool.map(lines, range(13))), [len(PHRASES)] * 13)
                self.assertEqual([n for n in os.listdir(work) if n.endswith(".tmp")], [])


if __name__ == "__main__":
    unittest.main()
