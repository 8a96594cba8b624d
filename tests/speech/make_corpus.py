#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Builds the synthetic speech corpus for call detection: one WAV per clip and a manifest.

Every sentence is synthesized whole by its voice, with the voice's own prosody and its own pauses (a
written comma is the synthesizer's to say); nothing is spliced or padded inside a sentence. Around it:
LEAD seconds before and TAIL after, in the clip's background.

Voices: every English voice of Debian 12's synthesizers (flite: slt, awb, rms, kal, kal16; festival:
kal_diphone, ked_diphone, cmu_us_slt_arctic_hts; espeak-ng's English variants, which PocketSphinx hears
badly: "hard" in the manifest, to be reported apart), at two speaking rates, widened with sox's pitch and
tempo and a microphone's path (band limits, a little clipping, a low level).

Clips, kind:
- "call": a configured name called, at the start, in the middle or at the end of a sentence; with a
  greeting ("hey Olivia", "excuse me, Priya", "morning Daniel") or without, the comma written or not;
  the greeting and name alone ("hey Olivia", the clip ending at the name) among them.
- "nearmiss": a sentence that calls nobody: the names' sounds inside other words, names as ordinary
  words («will», «mark», «grace», «an»), a greeting without a name.
- "boundary": a sentence that calls nobody but holds a name's sounds across a word boundary or inside a
  longer word as said ("did an hour", "sudden" for «Dan», "some archives", "remarkable" for «Mark»);
  made after every other clip from random streams of their own (medium and full only), so that the
  other clips are the same as without them.
- "office": office talk without a call, paragraphs said whole, for false calls per hour.
Conditions: quiet, brown10 and pink10 (noise at 10 dB SNR), room-office, room-meeting, room-hall
(reverberant rooms), talker-6 (another person 6 dB lower), office-talk (the office clips).

The split: the voices (by speaker: a voice and its other synthesizer's copy stay together) and the
sentences (call sentences by their template, near-miss and boundary sentences within each name, office
sentences) are each cut into a tuning and a test set with a fixed seed. A clip is "tune" when its voice
and sentence are both tuning ones, "test" when both are test ones; mixed pairs are not made.
OUT/split.json records the split.

    make_corpus.py OUT --size tiny|small|medium|full [--split tune|test|both] [-j N] [--voices A,B]
    make_corpus.py OUT.wav --fixture "Ann, can you come here" [--voice fest-ked_diphone] [--condition brown]

OUT/manifest.jsonl, one JSON object per clip:
    {"file", "split": "tune"|"test", "voice", "condition", "kind": "call"|"nearmiss"|"boundary"|"office", "text",
     "phrase": the called phrase or null, "position": "start"|"middle"|"end"|null, "greeting": bool,
     "phrases": the call phrases to listen with,
     and: "sentence" (the sentence's id in the split), "comma", "alone" (greeting and name only), "rate"
     (the synthesizer's duration stretch), "variant" (pitch/tempo/microphone), "talker", "hard",
     "near"/"form" (near-miss: the phrase it is near; prefix | rhyme | word | greeting | boundary), "nameEnd"
     (seconds into the clip where the called name ends, when the synthesizer tells), "seconds"}
Deterministic: the same files on every run (sox -R, seeded choices). Synthesized sentences are cached in
OUT/.pieces, so a second run, or a larger size after a smaller one, reuses them.
Needs flite, festival (festvox-kallpc16k, festvox-kdlpc16k, festvox-us-slt-hts), espeak-ng, sox, t2p;
fortunes-min.
"""

import argparse
import array
import concurrent.futures
import hashlib
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import wave

RATE = 16000
SEED = "zelvo corpus split 1"

# (synthesizer, voice, speaker): the speaker keeps a voice with its copies in one split, and a competing
# talker from being the same person.
VOICES = [
    ("flite", "slt", "slt"),
    ("flite", "awb", "awb"),
    ("flite", "rms", "rms"),
    ("flite", "kal16", "kal"),
    ("flite", "kal", "kal"),
    ("festival", "kal_diphone", "kal"),
    ("festival", "ked_diphone", "ked"),
    ("festival", "cmu_us_slt_arctic_hts", "slt"),
]
ESPEAK_VOICES = [("espeak-ng", "en-us", "espeak-us"), ("espeak-ng", "en-gb", "espeak-gb"),
                 ("espeak-ng", "en-us+f3", "espeak-us-f3"), ("espeak-ng", "en-gb-scotland", "espeak-scotland"),
                 ("espeak-ng", "en-gb-x-rp+m3", "espeak-rp-m3"), ("espeak-ng", "en-029", "espeak-029")]

CONDITIONS = ["quiet", "brown10", "pink10", "room-office", "room-meeting", "room-hall", "talker-6"]
OFFICE_CONDITION = "office-talk"
# The fixture's older condition names.
ALIASES = {"brown": "brown10", "pink": "pink10", "reverb": "room-meeting", "talker": "talker-6"}
NOISE_SNR_DB = 10.0
OFFICE_NOISE_SNR_DB = 15.0
TALKER_DB = -6.0
# sox reverb: reverberance %, HF damping %, room scale %, stereo depth %, pre-delay ms, wet gain dB.
ROOMS = {
    "room-office": ["reverb", "35", "60", "35", "100", "4", "-2"],
    "room-meeting": ["reverb", "60", "50", "70", "100", "10", "0"],
    "room-hall": ["reverb", "85", "30", "100", "100", "25", "1"],
}
SPEECH_DBFS = -22.0  # RMS level of the speech before the microphone's path
RATES = [1.0, 1.2]   # the synthesizers' duration stretch: their own pace and a slower one

# The ten configured names: (as configured, as the synthesizers should say it).
PHRASES = [("Ann", "Ann"), ("Will", "Will"), ("Mark", "Mark"), ("Grace", "Grace"), ("James", "James"),
           ("Dan", "Dan"), ("Minsu", "Minsu"), ("Jiwoo", "Jiwoo"), ("Dr. Smith", "Doctor Smith"),
           ("Olivia", "Olivia")]
# Names that are also common English words.
COMMON = ["Ann", "Will", "Mark", "Grace"]
# Forty more common first names for the 50-name configuration; none is an English word.
MORE_NAMES = ["Daniel", "Sophia", "Michael", "Emma", "David", "Sarah", "Thomas", "Laura", "Peter", "Emily",
              "Robert", "Hannah", "Steven", "Rachel", "Kevin", "Megan", "Brian", "Nicole", "Jason", "Jessica",
              "Andrew", "Natalie", "Joseph", "Victoria", "Anthony", "Rebecca", "Timothy", "Melissa", "Jonathan",
              "Katherine", "Gregory", "Amanda", "Patrick", "Samantha", "Benjamin", "Lauren", "Nathan", "Julia",
              "Christopher", "Vanessa"]

# (words before the name, words after it): the live benches' short calls.
CARRIERS = [
    ("hey", "can you come here"),
    ("excuse me", "do you have a minute"),
    ("", "the meeting is starting now"),
    ("", "can you come here"),
]

GREETINGS = ["hey", "excuse me,", "morning", "hi", "sorry,", "good morning", "oh hey", "thanks"]

# Call sentences: (id, position, text). {call} is the name, with a greeting where the template allows
# one ({call} at the start or the end); a comma next to it is written or left out.
CALL_TEMPLATES = [
    # The greeting and the name alone: the clip ends at the name.
    ("alone-hey", "end", "hey {name}"),
    ("alone-morning", "end", "morning {name}"),
    ("alone-excuse", "end", "excuse me, {name}"),
    ("alone-hi", "end", "hi {name}"),
    ("alone-sorry", "end", "sorry, {name}"),
    ("alone-good-morning", "end", "good morning {name}"),
    ("alone-thanks", "end", "thanks {name}"),
    ("alone-oh-hey", "end", "oh hey {name}"),
    ("alone-name", "end", "{name}"),
    ("alone-name-question", "end", "{name}?"),
    # The name at the start.
    ("s-come-here", "start", "{call}, can you come here"),
    ("s-minute", "start", "{call}, do you have a minute"),
    ("s-phone", "start", "{call}, your phone is ringing"),
    ("s-meeting", "start", "{call}, the meeting is starting now"),
    ("s-lunch", "start", "{call}, are you coming to lunch"),
    ("s-printer", "start", "{call}, the printer is jammed again"),
    ("s-look", "start", "{call}, could you take a look at this"),
    ("s-visitor", "start", "{call}, there is someone at the front desk for you"),
    ("s-call", "start", "{call}, your wife is on line two"),
    ("s-coffee", "start", "{call}, do you want a coffee"),
    ("s-sign", "start", "{call}, I need your signature on this form"),
    ("s-help", "start", "{call}, can you help me with the projector"),
    ("s-keys", "start", "{call}, did you take my keys by any chance"),
    ("s-boss", "start", "{call}, the boss is looking for you"),
    ("s-ready", "start", "{call}, are you ready to go"),
    ("s-quick", "start", "{call}, quick question about the budget"),
    ("s-parcel", "start", "{call}, a parcel came for you this morning"),
    ("s-screen", "start", "{call}, can you share your screen"),
    ("s-door", "start", "{call}, could you hold the door"),
    ("s-minutes", "start", "{call}, we start in five minutes"),
    # The name in the middle.
    ("m-think-phone", "middle", "I think, {name}, your phone is ringing"),
    ("m-sorry-bother", "middle", "sorry to bother you {name} but the printer is jammed again"),
    ("m-listen", "middle", "listen, {name}, we need to talk about the release"),
    ("m-by-way", "middle", "by the way, {name}, the client called back"),
    ("m-so", "middle", "so {name}, what do you think of the new layout"),
    ("m-well", "middle", "well {name}, the results are in"),
    ("m-okay", "middle", "okay {name}, your turn to present"),
    ("m-right", "middle", "right, {name}, can you start the demo"),
    ("m-you-know", "middle", "you know {name}, the coffee machine is fixed"),
    ("m-oh", "middle", "oh, {name}, there you are"),
    ("m-quickly", "middle", "quickly {name}, the taxi is waiting outside"),
    ("m-honestly", "middle", "honestly {name}, you should see this"),
    ("m-look", "middle", "look, {name}, the build is broken again"),
    ("m-now", "middle", "now {name}, about that report"),
    # The name at the end.
    ("e-come-here", "end", "can you come here, {name}"),
    ("e-meeting", "end", "the meeting is starting, {name}"),
    ("e-minute", "end", "do you have a minute, {name}"),
    ("e-lunch", "end", "are you coming to lunch, {name}"),
    ("e-phone", "end", "your phone is ringing, {name}"),
    ("e-morning", "end", "good to see you this morning, {name}"),
    ("e-thanks", "end", "thanks for the help yesterday, {name}"),
    ("e-ready", "end", "are you ready, {name}"),
    ("e-look", "end", "could you have a look at this, {name}"),
    ("e-there", "end", "are you there, {name}"),
    ("e-door", "end", "someone is at the door for you, {name}"),
    ("e-wait", "end", "wait for me, {name}"),
    ("e-seat", "end", "is this seat taken, {name}"),
    ("e-turn", "end", "it is your turn, {name}"),
]
# Templates the split does not draw: the figure of «hey NAME» said alone is always a test figure.
TEST_ONLY = {"alone-hey"}

# Sentences without a call, near one phrase: (phrase, form, text).
NEAR_MISSES = [
    ("Ann", "word", "i have an apple and an orange"),
    ("Ann", "word", "it takes an hour to get there"),
    ("Ann", "word", "we need an answer by friday"),
    ("Ann", "prefix", "let's go to the annual meeting"),
    ("Ann", "prefix", "the analysis is on the shared drive"),
    ("Ann", "prefix", "their anniversary party is on friday"),
    ("Ann", "prefix", "the announcement went out this morning"),
    ("Ann", "rhyme", "can you plan the launch for next week"),
    ("Ann", "rhyme", "hey man, how was the weekend"),
    ("Will", "word", "i will send the report this evening"),
    ("Will", "word", "it will rain later this afternoon"),
    ("Will", "word", "will you be at the meeting"),
    ("Will", "greeting", "hey, will you pass me the stapler"),
    ("Will", "prefix", "are you willing to help with the move"),
    ("Will", "rhyme", "we still need to pay the bill"),
    ("Will", "rhyme", "the hill behind the office is steep"),
    ("Will", "rhyme", "please fill in the form before you leave"),
    ("Mark", "prefix", "the marketing team is on the second floor"),
    ("Mark", "word", "please mark the date in your calendar"),
    ("Mark", "word", "there is a mark on the window"),
    ("Mark", "word", "he hit the mark with that speech"),
    ("Mark", "prefix", "the stock market fell again today"),
    ("Mark", "rhyme", "park the car behind the building"),
    ("Mark", "rhyme", "it was already dark outside"),
    ("Grace", "word", "we have a grace period of thirty days"),
    ("Grace", "word", "she accepted the award with grace"),
    ("Grace", "word", "the dancer moved with such grace"),
    ("Grace", "prefix", "the grocery store closes at nine"),
    ("Grace", "rhyme", "the race starts at noon"),
    ("Grace", "rhyme", "put the laptop back in its case"),
    ("Grace", "rhyme", "there is no space left in the fridge"),
    ("James", "rhyme", "the games start at noon today"),
    ("James", "rhyme", "the flames were put out quickly"),
    ("James", "rhyme", "the names are on the list by the door"),
    ("James", "prefix", "there is jam and toast for breakfast"),
    ("James", "rhyme", "we hung the frames in the hallway"),
    ("Dan", "prefix", "the danish team arrives tomorrow"),
    ("Dan", "prefix", "they go dancing every friday"),
    ("Dan", "prefix", "that ladder looks dangerous"),
    ("Dan", "rhyme", "we need a better plan for the launch"),
    ("Dan", "rhyme", "the fan in the server room is too loud"),
    ("Dan", "rhyme", "the van is parked outside"),
    ("Minsu", "prefix", "the mint sauce is in the fridge"),
    ("Minsu", "prefix", "i will send you the minutes of the meeting"),
    ("Minsu", "prefix", "the minimum order is ten boxes"),
    ("Minsu", "rhyme", "we can start as soon as you are ready"),
    ("Minsu", "prefix", "the minister spoke on the radio"),
    ("Jiwoo", "prefix", "the jeep is parked outside"),
    ("Jiwoo", "rhyme", "we need a review of the new view"),
    ("Jiwoo", "rhyme", "she knew you were coming through"),
    ("Jiwoo", "prefix", "gee whiz that was fast"),
    ("Jiwoo", "rhyme", "the glue is in the top drawer"),
    ("Dr. Smith", "word", "i have a doctor's appointment at noon"),
    ("Dr. Smith", "word", "the smith family moved in next door"),
    ("Dr. Smith", "rhyme", "that story is only a myth"),
    ("Dr. Smith", "prefix", "the blacksmith made a new gate"),
    ("Dr. Smith", "word", "the doctor said it was nothing serious"),
    ("Olivia", "prefix", "the olive oil is on the top shelf"),
    ("Olivia", "prefix", "he was oblivious to the noise"),
    ("Olivia", "rhyme", "we visited bolivia last year"),
    ("Olivia", "prefix", "all of the views were lovely"),
    ("Olivia", "prefix", "i love the olives in this salad"),
    (None, "greeting", "hey, can you come here"),
    (None, "greeting", "excuse me, do you have a minute"),
    (None, "greeting", "good morning everyone"),
    (None, "greeting", "hi there, is this seat taken"),
    (None, "greeting", "sorry, i did not catch that"),
    (None, "greeting", "thanks, that was really helpful"),
    (None, "greeting", "morning, the coffee is ready"),
    (None, "greeting", "oh hey, you are back"),
]

# Sentences without a call that hold a phrase's sounds across a word boundary or inside a longer word,
# as said ("did an hour", "then", "sudden" for «Dan»): a kind of their own, with a split of their own, so
# that the near-miss figures above stay comparable. (phrase, text).
BOUNDARY = [
    ("Ann", "you can never tell with the weather"),
    ("Ann", "hang the banner over the entrance"),
    ("Ann", "the planner is on my desk"),
    ("Ann", "she began a new project this week"),
    ("Ann", "the scanner on the second floor is broken"),
    ("Ann", "the canister is empty"),
    ("Ann", "we ran into traffic on the way in"),
    ("Ann", "that is a strange manner of speaking"),
    ("Will", "we'll see you after lunch"),
    ("Will", "two illustrations are missing from the draft"),
    ("Will", "the blue illuminated sign is off"),
    ("Will", "a willow tree grows by the car park"),
    ("Will", "there was a quill pen on the desk"),
    ("Will", "the new illustrator starts on monday"),
    ("Will", "we'll need more chairs for the talk"),
    ("Will", "the wheel on my chair is loose"),
    ("Mark", "that was a remarkable talk"),
    ("Mark", "the room archive is full"),
    ("Mark", "the marquee lights are out"),
    ("Mark", "some archives were lost in the move"),
    ("Mark", "the team arcade night is on friday"),
    ("Mark", "the trademark has been registered"),
    ("Mark", "the bookmarks bar is hidden"),
    ("Mark", "the landmark is on the left"),
    ("Grace", "it was a big race for the whole team"),
    ("Grace", "losing that file was a disgrace"),
    ("Grace", "the gray sky looks like rain"),
    ("Grace", "the dog raced across the road"),
    ("Grace", "they gave everyone a big raise"),
    ("Grace", "print it in grayscale please"),
    ("Grace", "the egg race at the picnic was fun"),
    ("Grace", "a big rainstorm is on its way"),
    ("James", "the traffic jam eased after ten"),
    ("James", "a blue jay mates for life"),
    ("James", "the gems are locked in the safe"),
    ("James", "bring your pajamas for the trip"),
    ("James", "the stage musical was sold out"),
    ("James", "the cage must be cleaned today"),
    ("James", "the page must be printed again"),
    ("James", "the judge made a ruling this morning"),
    ("Dan", "we did an hour of training"),
    ("Dan", "then we can go home"),
    ("Dan", "there was a sudden noise outside"),
    ("Dan", "the red and blue folders are mine"),
    ("Dan", "i had an idea last night"),
    ("Dan", "the garden needs water"),
    ("Dan", "the sedan needs new tires"),
    ("Dan", "it is forbidden to smoke here"),
    ("Minsu", "the mince soup is ready"),
    ("Minsu", "you should come in soon"),
    ("Minsu", "the women soon left the room"),
    ("Minsu", "the lemon soup is too salty"),
    ("Minsu", "the salmon sushi was fresh"),
    ("Minsu", "he wore a crimson suit"),
    ("Minsu", "the admin soon fixed it"),
    ("Minsu", "the vitamin supplements are in the cupboard"),
    ("Jiwoo", "gee who told you that"),
    ("Jiwoo", "a squeegee would help with the windows"),
    ("Jiwoo", "the refugee woman found a job"),
    ("Jiwoo", "the letter g would come next"),
    ("Jiwoo", "the huge wooden door is locked"),
    ("Jiwoo", "the jeep would not start this morning"),
    ("Jiwoo", "the cottage would need a new roof"),
    ("Jiwoo", "gee whose idea was that"),
    ("Dr. Smith", "the doctors meet on thursday"),
    ("Dr. Smith", "the doctor smiled at the patient"),
    ("Dr. Smith", "the doctors missed the train"),
    ("Dr. Smith", "the director smiled at us"),
    ("Dr. Smith", "the doctor's mistake was small"),
    ("Dr. Smith", "the conductor's mistake was obvious"),
    ("Dr. Smith", "the tractors might need repairs"),
    ("Dr. Smith", "the instructor smiled and waved"),
    ("Olivia", "all of you are invited"),
    ("Olivia", "you all live near the station"),
    ("Olivia", "the old files went into oblivion"),
    ("Olivia", "the delivery address is wrong"),
    ("Olivia", "oh leave your coats here"),
    ("Olivia", "all of yesterday was quiet"),
    ("Olivia", "we worked all evening on it"),
    ("Olivia", "call if you are late"),
]

# Words near a phrase, counted in the office talk: phrase -> regex of whole words.
NEAR_WORDS = {
    "Ann": r"an|annual|annually|analysis|anniversary|annex|annoy\w*|announce\w*|ant|plan|can|man|fan",
    "Will": r"will|willing|willingly|still|bill|hill|fill|skill|until|wilt|well",
    "Mark": r"mark\w*|park\w*|dark|remark\w*|bark|spark",
    "Grace": r"grace\w*|gracious|grocer\w*|race|case|place|space|face|great",
    "James": r"games?|names?|flames?|frames?|blames?|jam|jams|same",
    "Dan": r"danish|dance\w*|danger\w*|plan|fan|can|than|band",
    "Minsu": r"mint|minutes?|minimum|mince|minister|since|soon",
    "Jiwoo": r"jeep|view|review|through|knew|you|new|gee",
    "Dr. Smith": r"smith|doctor\w*|myth|blacksmith|with",
    "Olivia": r"olive|olives|oblivious|bolivia|lovely|oliver",
}

# Office talk: a small grammar; its words avoid every configured name.
OFFICE_SUBJECTS = ["the new manager", "our client", "the team lead", "someone from finance", "the intern",
                   "the vendor", "my colleague", "the design team", "the sales team", "our department",
                   "the support desk", "the landlord", "the auditor", "the project sponsor", "everyone upstairs",
                   "the night shift", "the committee", "the marketing group", "the engineers", "the board"]
OFFICE_THINGS = ["the budget", "the quarterly report", "the slide deck", "the contract", "the invoice",
                 "the schedule", "the prototype", "the printer", "the new laptop", "the conference room",
                 "the spreadsheet", "the proposal", "the customer survey", "the release notes", "the training plan",
                 "the parking permit", "the expense claim", "the server upgrade", "the annual review",
                 "the market analysis", "the coffee machine", "the floor plan", "the shipping labels"]
OFFICE_DAYS = ["monday", "tuesday", "wednesday", "thursday", "friday", "tomorrow", "next week", "the end of the month",
               "this afternoon", "lunch time", "the holidays", "the next sprint", "the morning"]
OFFICE_TEMPLATES = [
    "{s} asked whether {t} is ready for {d}",
    "i think {t} will be late again",
    "can we move {t} to {d}",
    "{s} wants to talk about {t} before {d}",
    "did anyone look at {t} yet",
    "we should finish {t} by {d}",
    "{s} said the numbers in {t} look wrong",
    "i will send {t} to {s} after lunch",
    "the meeting about {t} was moved to {d}",
    "please print two copies of {t}",
    "{s} is still waiting for {t}",
    "let's review {t} with {s} on {d}",
    "i left {t} on the desk by the window",
    "the deadline for {t} is {d}",
    "{s} will be out of the office until {d}",
    "it would help if {s} could check {t}",
    "we can talk about {t} at the stand up",
    "has {s} signed off on {t}",
    "i am not sure {t} covers everything",
    "{s} found a problem with {t}",
    "the plan is to update {t} before {d}",
    "could you share {t} with the rest of the team",
    "{s} thinks {t} needs another round",
    "i spent the whole morning on {t}",
    "we are still missing a page of {t}",
    "the market looks better than it did in the spring",
    "there is a grace period before the late fee",
    "we will mark the boxes before they ship",
    "i will be in the park at lunch",
    "the game last night went into overtime",
    "an email came in about the parking garage",
    "the minutes from yesterday are in the shared folder",
    "can you hand me an envelope",
    "the dark blue folders are for the archive",
    "we have a new plan for the launch",
    "the review is done and the view is great",
    "there is an apple pie in the kitchen",
    "the names on the badge list are out of date",
]

LEAD = 0.4  # seconds of background before each sentence
TAIL = 0.8  # ... and after it

SIZES = {
    # base voices per split (None: all), conditions, clips per (voice, condition): calls, near misses,
    # boundary sentences; office talk per split: paragraphs and seconds each; espeak voices per split.
    # tiny and small have no boundary sentences: they are the smoke run's and the corpus test's, whose
    # floors were set without them.
    "tiny": dict(voices=1, conditions=["quiet", "brown10", "room-meeting", "talker-6"], calls=3, near=2,
                 boundary=0, office=(1, 30), espeak=0),
    "small": dict(voices=2, conditions=CONDITIONS, calls=4, near=3, boundary=0, office=(1, 60), espeak=0),
    "medium": dict(voices=None, conditions=CONDITIONS, calls=12, near=6, boundary=4, office=(10, 90), espeak=1),
    "full": dict(voices=None, conditions=CONDITIONS, calls=24, near=12, boundary=8, office=(40, 95), espeak=1),
}


def run(*cmd, stdin=None):
    subprocess.run(cmd, check=True, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   text=stdin is not None)


def read_samples(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        data = array.array("h")
        data.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        data.byteswap()
    return data


def write_samples(path, samples):
    out = array.array("h", (max(-32768, min(32767, int(round(s)))) for s in samples)) \
        if not isinstance(samples, array.array) else array.array("h", samples)
    if sys.byteorder == "big":
        out.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(out.tobytes())


def voice_id(voice):
    synth, name, _ = voice
    return {"flite": "flite", "festival": "fest", "espeak-ng": "espeak"}[synth] + "-" + name.replace("+", "_")


def find_voice(name):
    return next((v for v in VOICES + ESPEAK_VOICES if v[1] == name or voice_id(v) == name), None)


def words(text):
    return re.findall(r"[a-z0-9']+", text.lower())


# ---------------------------------------------------------------- synthesis (cached sentences)

def piece_path(cache, voice, text, rate=1.0):
    key = hashlib.sha1(f"{voice[0]}|{voice[1]}|{rate:g}|{text}".encode()).hexdigest()[:16]
    return os.path.join(cache, voice_id(voice), key + ".wav")


_PHONES = {}


def phone_count(word):
    """Phones flite's lexicon gives a word (every flite voice shares it)."""
    if word not in _PHONES:
        out = subprocess.run(["t2p", word], check=True, capture_output=True, text=True).stdout.split()
        _PHONES[word] = sum(1 for p in out if p != "pau")
    return _PHONES[word]


def flite_word_ends(spoken_words, segments):
    """Word end times from flite's segments: each word takes its lexicon's count of phones. None when
    the counts disagree with what was said (a post-lexical change)."""
    phones = [(name, end) for name, end in segments if name != "pau"]
    counts = [phone_count(w) for w in spoken_words]
    if sum(counts) != len(phones):
        return None
    ends, at = [], 0
    for c in counts:
        at += c
        ends.append(phones[at - 1][1] if c else (ends[-1] if ends else 0.0))
    return ends


def trim(samples, times):
    """Cuts the synthesizer's silence at both ends; shifts the word times with it."""
    threshold = 160
    first = next((i for i, s in enumerate(samples) if abs(s) > threshold), 0)
    last = next((i for i in range(len(samples) - 1, -1, -1) if abs(samples[i]) > threshold), len(samples) - 1)
    first = max(0, first - int(0.01 * RATE))
    last = min(len(samples), last + int(0.02 * RATE))
    shift = first / RATE
    end = (last - first) / RATE
    return samples[first:last], None if times is None else [min(end, max(0.0, t - shift)) for t in times]


def save_piece(path, samples, words_said, ends):
    write_samples(path, samples)
    with open(path[:-4] + ".json", "w") as f:
        json.dump({"words": words_said, "ends": ends}, f)


def festival_script(voice, rate, jobs):
    name = voice[1]
    lines = [f"(voice_{name})"]
    if "hts" in name:
        lines.append(f"(set! hts_engine_params (append {name}::hts_engine_params '((\"-r\" {1 / rate:.4f}))))")
    else:
        lines.append(f"(Parameter.set 'Duration_Stretch {rate:g})")
    for i, (text, raw) in enumerate(jobs):
        quoted = text.replace("\\", "\\\\").replace('"', '\\"')
        lines.append(f'(set! u (utt.synth (Utterance Text "{quoted}")))')
        lines.append(f'(utt.save.wave u "{raw}" \'riff)')
        lines.append(f'(format t "@@{i}")')
        lines.append("(mapcar (lambda (w) (format t \" %s:%f\" (item.name w) "
                     "(item.feat w \"R:SylStructure.daughtern.daughtern.end\"))) (utt.relation.items u 'Word))")
        lines.append('(format t "\\n")')
    return "\n".join(lines) + "\n"


def to_rate(raw, out):
    run("sox", "-R", raw, "-r", str(RATE), "-c", "1", "-b", "16", out)


def synth_batch(cache, voice, rate, texts):
    """Synthesizes texts (not yet cached) with one voice at one rate, each whole; keeps the word end
    times the synthesizer reports."""
    synth, name, _ = voice
    os.makedirs(os.path.join(cache, voice_id(voice)), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        raws = [os.path.join(tmp, f"{i}.wav") for i in range(len(texts))]
        timed = {}
        if synth == "festival":
            out = subprocess.run(["festival", "--pipe"], input=festival_script(voice, rate, list(zip(texts, raws))),
                                 check=True, capture_output=True, text=True).stdout
            for line in out.splitlines():
                m = re.match(r"@@(\d+)(.*)", line.strip())
                if m:
                    pairs = [p.rsplit(":", 1) for p in m.group(2).split()]
                    timed[int(m.group(1))] = ([w.lower() for w, _ in pairs], [float(t) for _, t in pairs])
        for i, (text, raw) in enumerate(zip(texts, raws)):
            fixed = os.path.join(tmp, f"{i}-16k.wav")
            if synth == "flite":
                out = subprocess.run(["flite", "-voice", name, "--setf", f"duration_stretch={rate:g}", "-psdur",
                                      "-t", text, "-o", raw], check=True, capture_output=True, text=True).stdout
                said = words(text)
                segments = [(s.rsplit(":", 1)[0], float(s.rsplit(":", 1)[1])) for s in out.split() if ":" in s]
                to_rate(raw, fixed)
                samples = read_samples(fixed)
                # kal's diphones run a little short of the times it reports: scale them to the wave.
                scale = len(samples) / RATE / segments[-1][1] if segments and segments[-1][1] > 0 else 1.0
                ends = flite_word_ends(said, [(n, t * scale) for n, t in segments])
                timed[i] = (said, ends)
            elif synth == "espeak-ng":
                run("espeak-ng", "-v", name, "-s", str(int(round(165 / rate))), "-w", raw, text)
                to_rate(raw, fixed)
                samples = read_samples(fixed)
                timed[i] = (words(text), None)
            else:
                to_rate(raw, fixed)
                samples = read_samples(fixed)
            said, ends = timed.get(i, (words(text), None))
            samples, ends = trim(samples, ends)
            save_piece(piece_path(cache, voice, text, rate), samples, said, ends)


def synthesize(cache, wanted, jobs):
    """wanted: {(voice, rate): set of texts}. Fills the cache in parallel."""
    tasks = []
    for (voice, rate), texts in wanted.items():
        todo = sorted(t for t in texts if t and not os.path.exists(piece_path(cache, voice, t, rate)))
        step = 40 if voice[0] == "festival" else 10
        tasks += [(voice, rate, todo[i:i + step]) for i in range(0, len(todo), step)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for f in [pool.submit(synth_batch, cache, v, r, t) for v, r, t in tasks]:
            f.result()


def load_piece(cache, voice, text, rate=1.0):
    path = piece_path(cache, voice, text, rate)
    with open(path[:-4] + ".json") as f:
        timing = json.load(f)
    return read_samples(path), timing["words"], timing["ends"]


def end_of(said, ends, target):
    """Where the word sequence `target` first ends in what was said (seconds), or None."""
    if ends is None or not target:
        return None
    said = [re.sub(r"[^a-z']", "", w.lower()) for w in said]
    for i in range(len(said) - len(target) + 1):
        if said[i:i + len(target)] == target:
            return ends[i + len(target) - 1]
    return None


def speak(tmp, voice, text, rate=1.0):
    """Uncached synthesis of one text, for callers outside the corpus build (the benches)."""
    if isinstance(voice, str):
        voice = find_voice(voice)
    if not text:
        return array.array("h")
    synth_batch(tmp, voice, rate, [text])
    return load_piece(tmp, voice, text, rate)[0]


def utterance(tmp, voice, before, name, after):
    """A call said whole as the live benches play it: samples, and where the name ends (seconds)."""
    if isinstance(voice, str):
        voice = find_voice(voice)
    text = f"{before} {name}, {after}".strip().strip(",") if after else f"{before} {name}".strip()
    synth_batch(tmp, voice, 1.0, [text])
    samples, said, ends = load_piece(tmp, voice, text)
    name_end = end_of(said, ends, words(name))
    samples = [0] * int(LEAD * RATE) + list(samples) + [0] * int(TAIL * RATE)
    return samples, LEAD + (name_end if name_end is not None else len(samples) / RATE - LEAD - TAIL)


# ---------------------------------------------------------------- signal helpers

def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / max(1, len(samples)))


def noise(tmp, count, seed, color="brown"):
    path = os.path.join(tmp, f"noise-{seed}.wav")
    seconds = count / RATE + 0.1
    # -R: sox's fixed random seed, so the corpus is the same on every run; the seed picks an offset.
    run("sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", path, "synth", f"{seconds + (seed % 97) * 0.01:.3f}",
        f"{color}noise")
    data = read_samples(path)
    os.remove(path)
    return data[len(data) - count:]


def add(samples, other, scale, at=0):
    for i, v in enumerate(other):
        j = at + i
        if j >= len(samples):
            break
        samples[j] += scale * v


def sox_effect(tmp, samples, seed, effect):
    """samples through a sox effect chain (floats in, floats out, any length)."""
    src = os.path.join(tmp, f"dry-{seed}.wav")
    dst = os.path.join(tmp, f"wet-{seed}.wav")
    peak = max(1.0, max((abs(s) for s in samples), default=1.0))
    scale = min(1.0, 16000.0 / peak)  # headroom for the effect
    write_samples(src, [s * scale for s in samples])
    run("sox", "-R", src, dst, *effect)
    out = read_samples(dst)
    os.remove(src)
    os.remove(dst)
    return [s / scale for s in out]


def reverberate(tmp, samples, seed, room="room-meeting"):
    wet = sox_effect(tmp, samples, seed, ROOMS[room])
    wet = wet[:len(samples)] + [0.0] * max(0, len(samples) - len(wet))
    scale = rms(samples) / max(1.0, rms(wet))  # the same level as the dry speech
    return [s * scale for s in wet]


def apply_condition(tmp, condition, samples, speech_span, seed, talker, snr=NOISE_SNR_DB):
    """samples: floats; speech_span: (first, last) sample of the speech, for its level."""
    condition = ALIASES.get(condition, condition)
    level = rms(samples[speech_span[0]:speech_span[1]])
    if condition in ROOMS:
        samples = reverberate(tmp, samples, seed, condition)
    elif condition in ("brown10", "pink10"):
        n = noise(tmp, len(samples), seed, condition[:-2])
        add(samples, n, level / (10 ** (snr / 20)) / max(1.0, rms(n)))
    elif condition == "talker-6":
        add(samples, talker, level * 10 ** (TALKER_DB / 20) / max(1.0, rms(talker)), speech_span[0])
    return samples


# The widening: a shift of the voice (before the room), and the microphone's path (after it).
VOICE_SHIFTS = ["", "pitch+200", "pitch-200", "tempo1.1", "tempo0.9"]
MIC_PATHS = ["", "band", "clip", "low"]


def shift_voice(tmp, samples, seed, shift):
    """samples at SPEECH_DBFS, shifted; returns (samples, time factor of the shift)."""
    if shift.startswith("pitch"):
        samples = sox_effect(tmp, samples, seed, ["pitch", shift[5:]])
        return samples, 1.0
    if shift.startswith("tempo"):
        factor = float(shift[5:])
        return sox_effect(tmp, samples, seed, ["tempo", "-s", f"{factor:g}"]), 1.0 / factor
    return list(samples), 1.0


def microphone(tmp, samples, seed, path):
    if path == "band":
        # A laptop's microphone and its casing: little below 250 Hz or above 5 kHz.
        return sox_effect(tmp, samples, seed, ["sinc", "250-5000"])
    if path == "clip":
        # Gain that drives the loudest peaks past full scale.
        peak = max((abs(s) for s in samples), default=1.0)
        gain = 1.6 * 32767 / max(1.0, peak)
        return [max(-32767.0, min(32767.0, s * gain)) for s in samples]
    if path == "low":
        return [s * 10 ** (-18 / 20) for s in samples]  # 18 dB quieter: a far or muted microphone
    return samples


def normalized(samples):
    target = 32767 * 10 ** (SPEECH_DBFS / 20)
    scale = target / max(1.0, rms(samples))
    return [s * scale for s in samples]


# ---------------------------------------------------------------- text

def name_words():
    """Every word of every configured name, with the possessive."""
    out = set()
    for p, spoken in PHRASES:
        out.update(words(p) + words(spoken))
    for n in MORE_NAMES:
        out.add(n.lower())
    out.discard("dr")
    out.discard("doctor")
    out.update(w + "'s" for w in list(out))
    return out


def office_sentences():
    """The office talk's sentence pool: the grammar's, and fortune-mod's sentences without a name."""
    pool = []
    for template in OFFICE_TEMPLATES:
        if "{" not in template:
            pool.append(template)
    grammar = [t for t in OFFICE_TEMPLATES if "{" in t]
    rnd = random.Random("office grammar")
    seen = set()
    while len(pool) < 900:
        text = rnd.choice(grammar).format(s=rnd.choice(OFFICE_SUBJECTS), t=rnd.choice(OFFICE_THINGS),
                                          d=rnd.choice(OFFICE_DAYS))
        if text not in seen:
            seen.add(text)
            pool.append(text)
    pool += fortune_sentences()
    banned = name_words() - {"will", "mark", "grace"}
    return [s for s in pool if not banned & set(words(s))]


def fortune_sentences():
    found = []
    for name in ("fortunes", "literature", "riddles"):
        path = os.path.join("/usr/share/games/fortunes", name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="latin-1") as f:
            entries = f.read().split("\n%\n")
        for entry in entries:
            lines = [l for l in entry.splitlines() if not re.match(r"\s*--", l)]
            text = " ".join(l.strip() for l in lines)
            for sentence in re.split(r"(?<=[.!?])\s+", text):
                sentence = sentence.strip().rstrip(".!?")
                # Plain words only, no capitalised word after the first (proper names), 4 to 20 words.
                if not re.fullmatch(r"[A-Za-z][A-Za-z ,;']*", sentence):
                    continue
                tokens = sentence.replace(",", " ").replace(";", " ").split()
                if not 4 <= len(tokens) <= 20 or any(t[0].isupper() for t in tokens[1:] if t != "I"):
                    continue
                found.append(re.sub(r"\s+", " ", sentence.replace(";", ",")).lower())
    return sorted(set(found))


# ---------------------------------------------------------------- the split

def halves(items, label, test_only=()):
    """items cut in two with the fixed seed: (tune, test)."""
    rest = sorted(i for i in items if i not in test_only)
    random.Random(f"{SEED} {label}").shuffle(rest)
    cut = (len(rest) + len(test_only)) // 2 - len(test_only)
    test = sorted(rest[:max(0, cut)]) + sorted(test_only)
    return sorted(rest[max(0, cut):]), test


def stratified_halves(items, group, label, test_only=()):
    """halves() within each group (group(item) -> key), so that both sides get every kind."""
    tune, test = [], []
    keys = sorted({group(i) for i in items}, key=str)
    for k in keys:
        mine = [i for i in items if group(i) == k]
        a, b = halves(mine, f"{label} {k}", [i for i in test_only if i in mine])
        # Odd groups alternate which side gets the extra one.
        if len(mine) % 2 and len(a) > len(b) and len(tune) > len(test):
            a, b = b, a
        tune += a
        test += b
    return sorted(tune), sorted(test)


def voice_split(voices, label):
    """Speakers cut in two so that each split has about half the voices and, where there is a choice,
    voices of every synthesizer."""
    speakers = sorted({v[2] for v in voices})
    for attempt in range(100):
        order = list(speakers)
        random.Random(f"{SEED} {label} {attempt}").shuffle(order)
        test, count = set(), 0
        for s in order:
            if count >= len(voices) / 2:
                break
            test.add(s)
            count += sum(v[2] == s for v in voices)
        sides = ([v for v in voices if v[2] not in test], [v for v in voices if v[2] in test])
        synths = {v[0] for v in voices}
        if all({v[0] for v in side} == synths for side in sides) or attempt == 99:
            return [voice_id(v) for v in sides[0]], [voice_id(v) for v in sides[1]]


def the_split():
    tune_v, test_v = voice_split(VOICES, "voices")
    tune_e, test_e = voice_split(ESPEAK_VOICES, "espeak")
    kinds = {t[0]: ("alone" if t[0].startswith("alone") else t[1]) for t in CALL_TEMPLATES}
    tune_t, test_t = stratified_halves(list(kinds), kinds.get, "calls", TEST_ONLY)
    tune_n, test_n = stratified_halves(list(range(len(NEAR_MISSES))), lambda i: NEAR_MISSES[i][:2], "near misses")
    tune_b, test_b = stratified_halves(list(range(len(BOUNDARY))), lambda i: BOUNDARY[i][0], "boundary")
    pool = office_sentences()
    tune_o, test_o = halves(list(range(len(pool))), "office")
    return {
        "seed": SEED,
        "voices": {"tune": tune_v, "test": test_v},
        "hardVoices": {"tune": tune_e, "test": test_e},
        "callSentences": {"tune": tune_t, "test": test_t},
        "nearMissSentences": {"tune": [NEAR_MISSES[i][2] for i in tune_n], "test": [NEAR_MISSES[i][2] for i in test_n]},
        "boundarySentences": {"tune": [BOUNDARY[i][1] for i in tune_b], "test": [BOUNDARY[i][1] for i in test_b]},
        "officeSentences": {"tune": [pool[i] for i in tune_o], "test": [pool[i] for i in test_o]},
    }


# ---------------------------------------------------------------- plan

def call_text(template, name, greeting, comma):
    """The sentence of a call template: the name (with the greeting where the template starts with it),
    the comma by the name written or not."""
    _, position, text = template
    call = f"{greeting} {name}" if greeting and "{call}" in text else name
    text = text.replace("{call}", call).replace("{name}", name)
    return text if comma else text.replace(",", "")


def plan(size, split, only_voices=None):
    """The clips to build, as dicts (the manifest's fields and what building needs)."""
    cfg = SIZES[size]
    parts = the_split()
    voices_by_id = {voice_id(v): v for v in VOICES + ESPEAK_VOICES}
    templates = {t[0]: t for t in CALL_TEMPLATES}
    near_index = {n[2]: n for n in NEAR_MISSES}
    phrases = [p for p, _ in PHRASES]
    clips = []
    sides = {}
    # Both sides are always planned, so that a clip is the same whichever side is built.
    for side in ("tune", "test"):
        voices = list(parts["voices"][side])
        if cfg["voices"] is not None:
            # The first voices of the split, of different speakers where possible.
            picked, speakers = [], set()
            synth = lambda vid: voices_by_id[vid][0]
            rank = lambda vid: [v for v in voices if synth(v) == synth(vid)].index(vid)
            for vid in sorted(voices, key=lambda vid: (rank(vid), synth(vid))):
                if voices_by_id[vid][2] not in speakers and len(picked) < cfg["voices"]:
                    picked.append(vid)
                    speakers.add(voices_by_id[vid][2])
            voices = picked
        voices += parts["hardVoices"][side][:cfg["espeak"]]
        if only_voices:
            voices = [v for v in parts["voices"][side] + parts["hardVoices"][side] if v in only_voices]
        # A seeded order, so that each stream draws sentences of every kind and all of them are used.
        call_ids = list(parts["callSentences"][side])
        random.Random(f"{SEED} call order {side}").shuffle(call_ids)
        near = list(parts["nearMissSentences"][side])
        random.Random(f"{SEED} near-miss order {side}").shuffle(near)
        office_pool = parts["officeSentences"][side]
        talkers = [v for v in parts["voices"][side]]
        sides[side] = voices
        for vi, vid in enumerate(voices):
            voice = voices_by_id[vid]
            others = other_talkers(voice, talkers)
            for ci, condition in enumerate(cfg["conditions"]):
                rnd = random.Random(f"{SEED} clips {side} {vid} {condition}")
                k = vi * len(cfg["conditions"]) + ci
                for i in range(cfg["calls"]):
                    template = templates[call_ids[(k * cfg["calls"] + i) % len(call_ids)]]
                    # «hey NAME» alone is a reported figure of its own: every stream of a test voice has one.
                    if side == "test" and i == 0 and "alone-hey" in call_ids:
                        template = templates["alone-hey"]
                    p = (k * 3 + i) % len(PHRASES)
                    has_greeting_slot = "{call}" in template[2]
                    greeting = GREETINGS[rnd.randrange(len(GREETINGS))] if has_greeting_slot and rnd.random() < 0.5 \
                        else None
                    comma = rnd.random() < 0.5 or template[0].startswith("alone")
                    text = call_text(template, PHRASES[p][1], greeting, comma)
                    alone = template[0].startswith("alone")
                    clips.append({
                        "split": side, "voice": vid, "condition": condition, "kind": "call", "text": text,
                        "phrase": PHRASES[p][0], "spoken": PHRASES[p][1], "position": template[1],
                        "greeting": bool(greeting) or (alone and template[0] not in ("alone-name", "alone-name-question")),
                        "phrases": phrases, "sentence": template[0], "comma": "," in text, "alone": alone,
                        "rate": RATES[rnd.randrange(len(RATES))], "hard": voice[0] == "espeak-ng",
                    })
                for i in range(cfg["near"]):
                    sentence = near[(k * cfg["near"] + i) % len(near)]
                    n = near_index[sentence]
                    clips.append({
                        "split": side, "voice": vid, "condition": condition, "kind": "nearmiss", "text": sentence,
                        "phrase": None, "position": None, "greeting": n[1] == "greeting", "phrases": phrases,
                        "sentence": "near-" + str(NEAR_MISSES.index(n)), "near": n[0], "form": n[1],
                        "comma": "," in sentence, "rate": RATES[rnd.randrange(len(RATES))],
                        "hard": voice[0] == "espeak-ng",
                    })
                if condition == "talker-6":
                    for c in clips:
                        if c["voice"] == vid and c["condition"] == condition and c["split"] == side:
                            c["talker"] = others[rnd.randrange(len(others))]
                            c["talkerText"] = office_pool[rnd.randrange(len(office_pool))]
        count, seconds = cfg["office"]
        plain = [v for v in voices if not voices_by_id[v][0] == "espeak-ng"]
        for i in range(count):
            vid = plain[i % len(plain)]
            rnd = random.Random(f"{SEED} office {side} {i}")
            texts, total = [], 0
            # More words than the slowest voice says in that time: every paragraph is cut to the seconds asked for.
            while total < seconds * 3.6:
                text = office_pool[rnd.randrange(len(office_pool))]
                texts.append(text)
                total += len(words(text))
            clips.append({
                "split": side, "voice": vid, "condition": OFFICE_CONDITION, "kind": "office",
                "text": ". ".join(texts) + ".", "phrase": None, "position": None, "greeting": False,
                "phrases": phrases, "sentence": f"office-{side}-{i}", "comma": False,
                "rate": RATES[i % len(RATES)], "hard": False, "seconds": seconds,
                "acoustics": ["quiet", "room-office", "quiet", "brown15", "room-meeting"][i % 5],
            })
    # The boundary sentences come after every other clip and draw from random streams of their own, so
    # that every other clip (its text, voice, widening, file) is the same as in a corpus without them.
    for side in ("tune", "test"):
        clips += boundary_clips(cfg, side, sides[side], parts, phrases)
    for i, c in enumerate(clips):
        c["variant"] = " ".join(x for x in (VOICE_SHIFTS[i % len(VOICE_SHIFTS)],
                                             MIC_PATHS[(i // len(VOICE_SHIFTS)) % len(MIC_PATHS)]) if x) or "plain"
        c["seed"] = i
        c["file"] = f"{c['split']}/{c['voice']}/{c['condition']}/{c['kind']}-{i:05d}.wav"
    return [c for c in clips if split in ("both", c["split"])], parts


def other_talkers(voice, talkers):
    """The competing talkers a voice may have: another speaker of its side, or of any side."""
    voices_by_id = {voice_id(v): v for v in VOICES + ESPEAK_VOICES}
    return [t for t in talkers if voices_by_id[t][2] != voice[2]] or [voice_id(v) for v in VOICES if v[2] != voice[2]]


def boundary_clips(cfg, side, voices, parts, phrases):
    """The boundary sentences of one side: cfg["boundary"] per voice and condition, in a seeded rotation."""
    voices_by_id = {voice_id(v): v for v in VOICES + ESPEAK_VOICES}
    index = {text: i for i, (_, text) in enumerate(BOUNDARY)}
    order = list(parts["boundarySentences"][side])
    random.Random(f"{SEED} boundary order {side}").shuffle(order)
    office_pool = parts["officeSentences"][side]
    clips = []
    for vi, vid in enumerate(voices):
        voice = voices_by_id[vid]
        others = other_talkers(voice, parts["voices"][side])
        for ci, condition in enumerate(cfg["conditions"]):
            rnd = random.Random(f"{SEED} boundary clips {side} {vid} {condition}")
            k = vi * len(cfg["conditions"]) + ci
            for i in range(cfg["boundary"]):
                text = order[(k * cfg["boundary"] + i) % len(order)]
                clip = {
                    "split": side, "voice": vid, "condition": condition, "kind": "boundary", "text": text,
                    "phrase": None, "position": None, "greeting": False, "phrases": phrases,
                    "sentence": f"boundary-{index[text]}", "near": BOUNDARY[index[text]][0], "form": "boundary",
                    "comma": "," in text, "rate": RATES[rnd.randrange(len(RATES))],
                    "hard": voice[0] == "espeak-ng",
                }
                if condition == "talker-6":
                    clip["talker"] = others[rnd.randrange(len(others))]
                    clip["talkerText"] = office_pool[rnd.randrange(len(office_pool))]
                clips.append(clip)
    return clips


def needed_texts(clips):
    wanted = {}
    voices_by_id = {voice_id(v): v for v in VOICES + ESPEAK_VOICES}
    for c in clips:
        wanted.setdefault((voices_by_id[c["voice"]], c["rate"]), set()).add(c["text"])
        if "talker" in c:
            wanted.setdefault((voices_by_id[c["talker"]], 1.0), set()).add(c["talkerText"])
    return wanted


# ---------------------------------------------------------------- assembly

def build_clip(out, cache, clip):
    voices_by_id = {voice_id(v): v for v in VOICES + ESPEAK_VOICES}
    voice = voices_by_id[clip["voice"]]
    samples, said, ends = load_piece(cache, voice, clip["text"], clip["rate"])
    name_end = end_of(said, ends, words(clip["spoken"])) if clip["kind"] == "call" else None
    seed = clip["seed"]
    with tempfile.TemporaryDirectory() as tmp:
        shift, mic = "", ""
        for part in clip["variant"].split():
            if part in MIC_PATHS:
                mic = part
            else:
                shift = part
        speech, factor = shift_voice(tmp, normalized(samples), seed, shift)
        if name_end is not None:
            name_end *= factor
        if clip["kind"] == "office":
            speech = speech[:int(clip["seconds"] * RATE)]
        lead = int(LEAD * RATE)
        full = [0.0] * lead + speech + [0.0] * int(TAIL * RATE)
        span = (lead, lead + len(speech))
        condition = clip["condition"] if clip["kind"] != "office" else clip["acoustics"]
        talker = []
        if "talker" in clip:
            piece = list(load_piece(cache, voices_by_id[clip["talker"]], clip["talkerText"])[0])
            while len(talker) < len(speech) + RATE // 2:
                talker += piece + [0] * int(0.3 * RATE)
            talker = talker[:len(speech) + RATE // 2]
        if condition == "brown15":
            full = apply_condition(tmp, "brown10", full, span, seed, talker, snr=OFFICE_NOISE_SNR_DB)
        elif condition != "quiet":
            full = apply_condition(tmp, condition, full, span, seed, talker)
        full = microphone(tmp, full, seed, mic)
    path = os.path.join(out, clip["file"])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_samples(path, full)
    entry = {k: clip[k] for k in ("file", "split", "voice", "condition", "kind", "text", "phrase", "position",
                                  "greeting", "phrases", "sentence", "comma", "rate", "variant", "hard")}
    for k in ("alone", "near", "form", "talker", "acoustics"):
        if k in clip:
            entry[k] = clip[k]
    entry["nameEnd"] = None if name_end is None else round(LEAD + name_end, 3)
    entry["seconds"] = round(len(full) / RATE, 3)
    return entry


def build_all(out, cache, clips):
    return [build_clip(out, cache, c) for c in clips]


def fixture(out, text, voice, condition):
    """One sentence as a test fixture: TEXT said whole by VOICE in CONDITION. With a comma, what precedes
    it is taken as the call, and where its last word ends is reported as nameEnd."""
    voice = find_voice(voice)
    if voice is None:
        sys.exit(f"make_corpus: unknown voice (one of {', '.join(voice_id(v) for v in VOICES + ESPEAK_VOICES)})")
    condition = ALIASES.get(condition, condition)
    with tempfile.TemporaryDirectory() as tmp:
        synth_batch(tmp, voice, 1.0, [text])
        samples, said, ends = load_piece(tmp, voice, text)
        head, comma, _ = text.partition(",")
        name_end = end_of(said, ends, words(head)[-1:]) if comma and words(head) else None
        speech = normalized(samples)
        lead = [0.0] * int(LEAD * RATE)
        full = lead + speech + [0.0] * int(TAIL * RATE)
        talker = []
        if condition == "talker-6":
            other = next(v for v in VOICES if v[2] != voice[2])
            while len(talker) < len(speech) + RATE // 2:
                talker += list(speak(tmp, other, "the printer on the third floor is out of paper again"))
            talker = talker[:len(speech) + RATE // 2]
        full = apply_condition(tmp, condition, full, (len(lead), len(lead) + len(speech)), 0, talker)
    write_samples(out, full)
    print(json.dumps({"file": out, "voice": voice_id(voice), "condition": condition, "text": text,
                      "nameEnd": None if name_end is None else round(LEAD + name_end, 3),
                      "seconds": round(len(full) / RATE, 3)}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("out")
    parser.add_argument("--fixture", metavar="TEXT",
                        help="write one sentence to OUT (a .wav) instead of the corpus, e.g. "
                             "\"Ann, can you come here\"; prints its nameEnd")
    parser.add_argument("--voice", default="flite-slt", help="the fixture's voice")
    parser.add_argument("--condition", choices=CONDITIONS + list(ALIASES), default="quiet",
                        help="the fixture's condition")
    parser.add_argument("--size", choices=list(SIZES), default="small")
    parser.add_argument("--split", choices=["tune", "test", "both"], default="both")
    parser.add_argument("-j", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--voices", help="only these voices of the split (comma-separated ids, e.g. flite-slt)")
    args = parser.parse_args()
    if args.fixture is not None:
        return fixture(args.out, args.fixture, args.voice, args.condition)
    for tool in ("flite", "festival", "sox", "t2p", "espeak-ng"):
        if not shutil.which(tool):
            sys.exit(f"make_corpus: {tool} is missing (scripts/install-deps.sh --test)")
    os.makedirs(args.out, exist_ok=True)
    cache = os.path.join(args.out, ".pieces")
    clips, parts = plan(args.size, args.split, args.voices.split(",") if args.voices else None)
    synthesize(cache, needed_texts(clips), args.j)
    # Assembly is pure Python per sample: processes, not threads, in chunks.
    chunks = [clips[i::max(1, args.j) * 4] for i in range(max(1, args.j) * 4)]
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, args.j)) as pool:
        built = [e for part in pool.map(build_all, [args.out] * len(chunks), [cache] * len(chunks), chunks)
                 for e in part]
    built.sort(key=lambda e: e["file"])
    banned = name_words() - {"will", "mark", "grace"}
    said = {w for e in built if e["kind"] == "office" for w in words(e["text"])}
    assert not banned & said, banned & said
    with open(os.path.join(args.out, "manifest.jsonl"), "w") as f:
        for e in built:
            f.write(json.dumps(e) + "\n")
    with open(os.path.join(args.out, "split.json"), "w") as f:
        json.dump(dict(parts, size=args.size, configs={"10": [p for p, _ in PHRASES],
                                                         "50": [p for p, _ in PHRASES] + MORE_NAMES},
                       common=COMMON), f, indent=1)
    for side in ("tune", "test"):
        mine = [e for e in built if e["split"] == side]
        if mine:
            office = sum(e["seconds"] for e in mine if e["kind"] == "office")
            print(f"{side}: {len(mine)} clips, {len({e['voice'] for e in mine})} voices: "
                  f"{sum(e['kind'] == 'call' for e in mine)} calls, "
                  f"{sum(e['kind'] == 'nearmiss' for e in mine)} near-miss sentences, "
                  f"{sum(e['kind'] == 'boundary' for e in mine)} boundary sentences, "
                  f"{office / 60:.1f} min of office talk; name end unknown for "
                  f"{sum(e['kind'] == 'call' and e['nameEnd'] is None for e in mine)} calls")


if __name__ == "__main__":
    main()
