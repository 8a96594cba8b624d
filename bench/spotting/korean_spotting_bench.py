#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Korean phrase spotter benchmark on a corpus of its own, espeak-ng voices split into tuning and test.

    korean_spotting_bench.py BUILD_DIR [--size tiny|full] [--work DIR] [-j N] [--split test|tune|both]
        [--phrases N] [--second-engine] [--talk-minutes M] [--curve M1,M2,...] [--no-cost]

The spotter learns its phrases as the app does (spot_corpus, the default learning setting; tiny: the
small one), then hears every clip of the corpus:
- calls: each phrase's call forms (alone, 씨, 님, 아/야) in carriers the learner never uses, said by the
  split's voices, in quiet, brown noise (10 dB), pink noise (15 dB), a room (sox reverb, band limit) and
  under a competing talker (another voice's talk at 6 dB);
- near-misses: sentences holding a phrase's syllables inside other words and calls of names one
  syllable apart, in quiet and in the room;
- office talk without a call (full: ≥ 30 min of the test split).
- with --second-engine, the calls romanised and read by flite and festival voices (another engine).
With --phrases 10, seven more phrases that no clip calls are configured. With --curve, heads are learned
from the first M minutes of one bank of talk for each size and the tables compared (the bank-size curve).
One synthesizer made the learning speech and the corpus: the voices differ, the speech engine does not.
Cost: CPU seconds per audio second of the spotter (thread CPU over the talk), and whole-process
figures of `zelvo listen --input` for ko-KR (the spotter) and en-US (PocketSphinx, the peer) on the
same five minutes of talk. Prints Markdown tables and writes WORK/spotting.json.
"""

import argparse
import concurrent.futures
import json
import os
import random
import re
import resource
import subprocess
import sys
import tempfile
import time

PHRASES = ["민수", "서연", "지훈"]
# With --phrases 10: seven more configured phrases, heard in no clip of the corpus (none of them a near-miss
# name), so that every head is running over the talk as in an office with ten phrases.
MORE_PHRASES = ["하준", "유진", "도윤", "채원", "현우", "수빈", "태민"]
# Voices: the learner's own (app/spotting) are never here. The tuning voices were listened to while
# the spotter was built; nothing of the test split was looked at before its figures were taken.
VOICES = {"tune": ["m4", "m5", "f4"], "test": ["m7", "m8", "f5", "iven", "klatt3"]}
CARRIERS = {
    "tune": ["{f}, 이쪽으로 와 줄래요", "있잖아요 {f}"],
    "test": ["{f}, 회의 시작해요", "저, {f}", "{f} 전화 왔어요", "{f}, 점심 먹으러 가요"],
}
NEAR_MISSES = {
    "tune": ["민서가 아니라 민우예요", "서연극장에 갔어요", "지훈장 선생님이 오셨어요", "민서씨 잠깐만요"],
    "test": [
        "민수기를 읽었어요", "민서야 이리 와", "서연구원이 발표했어요", "지훈련 일정이 바뀌었어요",
        "민호야 밥 먹자", "진수씨 전화 왔어요", "서윤아 잠깐만", "서현님 오셨어요", "지운씨 회의 시작해요",
        "민수정 씨가 왔어요", "오늘 민속촌에 갔어요", "지원아 이리 와", "서영씨 점심 먹어요", "지호님 안녕하세요",
    ],
}
TALK = {
    "tune": [
        "다음 주 월요일에 다시 이야기해요", "커피 머신이 또 멈췄어요", "이번 달 보고서는 다 썼어요",
        "창가 자리가 제일 따뜻해요", "버스가 생각보다 빨리 왔어요", "회의실 에어컨이 너무 세요",
        "오후 회의는 화상으로 할게요", "이 서류 좀 복사해 주실래요", "벌써 다섯 시가 넘었네요",
        "신입 사원 교육이 내일이에요", "우리 팀 목표를 다시 봐요", "자판기에 동전이 걸렸어요",
        "이번 행사는 야외에서 해요", "문 닫고 나가 주세요", "점심 먹고 졸려요",
        "그 회사와 계약이 끝났어요", "새 메뉴가 꽤 맛있어요", "오늘 온 메일이 너무 많아요",
        "다음 주에 시험이 있어요", "주차 등록을 해야 해요", "이 색깔이 더 좋아 보여요",
        "발표가 아주 좋았어요", "물건이 아직 안 왔어요", "다들 점심 드셨어요",
    ],
    "test": [
        "아침에 길이 많이 막혔어요", "이 표는 다시 정리해야겠어요", "내일 오전에 면접이 있어요",
        "점심에 김치찌개 어때요", "새 프로젝트가 곧 시작돼요", "회의 시간을 한 시간 늦출게요",
        "복사기 종이가 다 떨어졌어요", "이번 주말에 이사를 해요", "고객사에서 답장이 왔어요",
        "우산을 두고 와서 비를 맞았어요", "그 숫자는 작년 기준이에요", "출장 보고서를 올렸습니다",
        "팀 회식은 다음 주 목요일이에요", "모니터 밝기를 좀 낮춰 주세요", "계약 조건을 다시 봐야 해요",
        "오늘은 야근을 해야 할 것 같아요", "서류에 도장이 빠졌어요", "세미나는 삼층에서 열려요",
        "키보드 소리가 좀 크네요", "배송이 하루 늦어진대요", "사장님이 곧 도착하신대요",
        "화분에 물을 줘야겠어요", "주간 회의록을 공유했어요", "엑셀 파일이 열리지 않아요",
        "이 의견에 저도 찬성이에요", "다음 분기 목표를 세웠어요", "전화 회의가 끊겼어요",
        "점심 메뉴가 또 바뀌었네요", "문서 양식을 새로 만들었어요", "보안 교육을 꼭 들어야 해요",
        "오후에 비가 온다고 했어요", "이 기능은 아직 시험 중이에요", "발표 순서를 바꿔도 될까요",
        "택시를 불러 드릴까요", "예약 확인 메일을 보냈어요", "휴게실에 과일이 있어요",
        "지난번 회의 내용을 정리했어요", "새 노트북이 아주 빨라요", "월말이라 정산이 많아요",
        "인터넷이 자꾸 끊겨요", "내일은 아홉 시까지 오세요", "이 제품 반응이 좋아요",
        "계단 공사 때문에 시끄러워요", "서명은 여기에 해 주세요", "택배 상자를 버려 주세요",
        "오랜만에 날씨가 맑네요", "다음 일정은 메일로 알려 드릴게요", "그 부분은 제가 맡을게요",
        "회의 자료를 미리 읽어 오세요", "점심 먹고 바로 출발해요", "이번에는 예산이 넉넉해요",
        "가격표를 새로 붙였어요", "시스템 점검이 끝났어요", "작업 순서를 다시 정해요",
        "오늘은 조금 일찍 퇴근할게요", "거래처 미팅이 취소됐어요", "이 사진은 누가 찍었어요",
        "설문 결과가 나왔어요", "다음 주부터 여름휴가예요", "프린터 잉크를 주문했어요",
    ],
}
# More tuning talk, in files of its own (so that the other talk files keep their order): the tuning
# split's own 24 sentences gave too few false calls to compare reporting rules by.
TALK_TUNE_MORE = [
    "출근길에 지하철이 사람으로 꽉 찼어요", "이 메일은 참조로 넣어 주세요", "회의실 프로젝터가 안 켜져요",
    "오늘 점심은 제가 살게요", "다음 달 일정표를 붙여 놨어요", "서버가 갑자기 느려졌어요",
    "주문한 부품이 내일 들어온대요", "보고서 양식이 조금 바뀌었어요", "간식 주문은 목요일에 해요",
    "엘리베이터 점검 때문에 계단을 써야 해요", "이 안건은 다음 회의로 넘길게요", "손님이 로비에서 기다리고 계세요",
    "출장비 정산은 이번 주까지예요", "회의 끝나고 잠깐 얘기해요", "새 직원 자리는 창가 쪽이에요",
    "파일 이름을 날짜로 바꿔 주세요", "오늘 저녁은 다 같이 먹어요", "택시가 안 잡혀서 늦었어요",
    "그 회의는 온라인으로 바뀌었어요", "커피를 쏟아서 책상이 젖었어요", "이번 주는 일이 정말 많네요",
    "이 숫자는 다시 확인해 볼게요", "출력물은 복합기에서 찾아가세요", "내일 아침 일찍 현장에 가요",
    "점심시간에 은행에 다녀올게요", "에어컨 바람이 너무 차가워요", "그 고객은 답이 아주 빨라요",
    "자료는 클라우드에 올려 뒀어요", "오후 세 시쯤 다시 얘기해요", "이번 행사 장소가 바뀌었대요",
    "회사 앞에 새 카페가 생겼어요", "이 프로그램은 설치가 오래 걸려요", "다음 주 화요일은 공휴일이에요",
    "회의 시간에 늦어서 죄송합니다", "창고에 박스가 아직 많아요", "견본을 보고 다시 정해요",
    "오늘은 점심을 간단히 먹을게요", "업무 보고는 메신저로 해 주세요", "회의실 의자가 몇 개 부족해요",
    "마감이 하루 당겨졌어요", "출장 가방을 아직 못 쌌어요", "이 문제는 팀장님께 여쭤볼게요",
]
# A second engine (--second-engine): English voices of flite and festival reading the calls romanised, so
# that the spotter is heard on a timbre and prosody that espeak-ng never made. Spelled for an English reader.
ROMANISED = {"민수": "Min-soo", "서연": "Suh-yun", "지훈": "Jee-hoon"}
ROMAN_FORMS = ["{p}", "{p} shee", "{p} neem", "{p}{v}"]  # alone, 씨, 님, 아/야
ROMAN_VOCATIVE = {"민수": "-yah", "서연": "-ah", "지훈": "-ah"}
ROMAN_CARRIERS = ["{f}, hweh-ee shee-jahk-heh-yo", "Juh, {f}", "{f} juhn-hwah wah-ssuh-yo",
                  "{f}, juhm-shim muh-guh-ruh gah-yo"]
SECOND_ENGINE_VOICES = ["festival:cmu_us_slt_arctic_hts", "festival:ked_diphone", "flite:slt", "flite:rms"]

# Per size: phrases, voices per split, carriers, talk rates, learning setting.
SIZES = {
    "tiny": {"phrases": 1, "voices": 1, "carriers": 1, "rates": [165], "talk_sentences": 8, "small": True},
    "full": {"phrases": 3, "voices": 99, "carriers": 99, "rates": [140, 165, 190], "talk_sentences": 999,
             "small": False},
}
CONDITIONS = ["quiet", "brown", "pink", "room", "talker"]
RATE = 16000


def forms(phrase):
    code = ord(phrase[-1]) - 0xAC00
    vocative = "아" if 0 <= code < 11172 and code % 28 != 0 else "야"
    return [phrase, phrase + "씨", phrase + "님", phrase + vocative]


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def speak(text, voice, rate, path):
    raw = path + ".raw.wav"
    with open(raw, "wb") as out:
        subprocess.run(["espeak-ng", "-v", "ko+" + voice, "-s", str(rate), "--stdout"], input=text.encode(),
                       stdout=out, check=True)
    run(["sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", path])
    os.remove(raw)


def rms(path):
    out = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    return float(re.search(r"RMS\s+amplitude:\s+([0-9.e-]+)", out).group(1))


def seconds(path):
    return float(subprocess.run(["soxi", "-D", path], capture_output=True, text=True).stdout)


def mix(speech, other, ratio_db, out):
    gain = rms(speech) / max(rms(other), 1e-9) / (10 ** (ratio_db / 20))
    run(["sox", "-m", "-v", "1", speech, "-v", f"{gain:.6f}", other, out, "trim", "0", f"{seconds(speech):.3f}"])


def condition(clean, cond, work, talker):
    out = clean.replace(".clean.wav", f".{cond}.wav")
    if cond == "quiet":
        run(["sox", clean, out, "gain", "-n", "-3"])
    elif cond in ("brown", "pink"):
        noise = out + ".noise.wav"
        run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", noise, "synth", f"{seconds(clean):.3f}",
             cond + "noise", "vol", "0.3"])
        mix(clean, noise, 10 if cond == "brown" else 15, out + ".m.wav")
        run(["sox", out + ".m.wav", out, "gain", "-n", "-3"])
        os.remove(noise)
        os.remove(out + ".m.wav")
    elif cond == "room":
        run(["sox", clean, out, "highpass", "120", "lowpass", "5500", "reverb", "60", "50", "90", "100", "10",
             "gain", "-n", "-3"])
    elif cond == "talker":
        mix(clean, talker, 6, out + ".m.wav")
        run(["sox", out + ".m.wav", out, "gain", "-n", "-3"])
        os.remove(out + ".m.wav")
    return out


def build_corpus(work, size, splits, jobs):
    """Writes the clips; returns [(path, kind, split, condition, expected phrase or None)]."""
    s = SIZES[size]
    phrases = PHRASES[: s["phrases"]]
    os.makedirs(work, exist_ok=True)
    rng = random.Random(17)
    jobs_list = []
    for split in splits:
        voices = VOICES[split][: s["voices"]]
        for v_i, voice in enumerate(voices):
            for phrase in phrases:
                for f in forms(phrase):
                    for c_i, carrier in enumerate(CARRIERS[split][: s["carriers"]]):
                        jobs_list.append(("call", split, voice, carrier.format(f=f), phrase, 165 + 10 * (c_i % 2)))
            for text in NEAR_MISSES[split][: max(2, s["carriers"] * 4)]:
                jobs_list.append(("near", split, voice, text, None, 165))
    clips = []

    def make(i_job):
        i, (kind, split, voice, text, phrase, rate) = i_job
        base = os.path.join(work, f"{kind}-{split}-{i:05d}")
        clean = base + ".clean.wav"
        if not os.path.exists(clean):
            speak(text, voice, rate, base + ".s.wav")
            # A second of quiet before and after, so context fills as in live capture.
            run(["sox", base + ".s.wav", clean, "pad", "1", "1"])
            os.remove(base + ".s.wav")
        others = [v for v in VOICES[split] if v != voice]
        talker = base + ".talk.wav"
        if not os.path.exists(talker):
            speak(" ".join(rng_local(i).sample(TALK[split], 3)), others[i % len(others)], 170, talker)
        conds = CONDITIONS if kind == "call" else ["quiet", "room"]
        out = []
        for cond in conds:
            path = base + f".{cond}.wav"
            if not os.path.exists(path):
                condition(clean, cond, work, talker)
            out.append((path, kind, split, cond, phrase, text, voice))
        return out

    def rng_local(i):
        return random.Random(1000 + i)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for result in pool.map(make, enumerate(jobs_list)):
            clips.extend(result)
    # Office talk: sentences run together with pauses, a minute a file, each voice at each rate.
    talk_files = []
    for split in splits:
        for voice in VOICES[split][: s["voices"]]:
            for rate in s["rates"]:
                sentences = TALK[split][: s["talk_sentences"]]
                rng.shuffle(sentences)
                talk_files.append((split, voice, rate, list(sentences)))
    more = random.Random(23)
    if "tune" in splits and not s["small"]:
        for voice in VOICES["tune"]:
            for rate in s["rates"]:
                sentences = list(TALK_TUNE_MORE)
                more.shuffle(sentences)
                talk_files.append(("tune-more", voice, rate, sentences))

    def make_talk(i_item):
        i, (split, voice, rate, sentences) = i_item
        if split == "tune-more":  # the same pauses whichever splits are built
            i = 5000 + VOICES["tune"].index(voice) * 10 + s["rates"].index(rate)
        path = os.path.join(work, f"talk-{split}-{voice}-{rate}.wav")
        if not os.path.exists(path):
            parts = []
            for k, text in enumerate(sentences):
                p = path + f".{k}.wav"
                speak(text, voice, rate, p)
                parts.append(p)
                pause = path + f".{k}.pause.wav"
                run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", pause, "trim", "0",
                     f"{0.3 + 0.9 * random.Random(i * 100 + k).random():.2f}"])
                parts.append(pause)
            run(["sox", *parts, path, "gain", "-n", "-3"])
            for p in parts:
                os.remove(p)
        return (path, "talk", split.split("-")[0], "quiet", None, "", voice)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        clips.extend(pool.map(make_talk, enumerate(talk_files)))
    return clips, phrases


def score(clips, splits, results):
    out = {}
    for split in splits:
        rows = {}
        misses = []
        for cond in CONDITIONS:
            calls = [c for c in clips if c[1] == "call" and c[2] == split and c[3] == cond]
            found = sum(1 for c in calls if any(x["phrase"] == c[4] for x in results[c[0]]))
            wrong = sum(1 for c in calls if any(x["phrase"] != c[4] for x in results[c[0]]))
            rows[cond] = {"found": found, "of": len(calls), "wrong_phrase": wrong}
            if cond == "quiet":
                misses += [f"{c[5]} ({c[6]})" for c in calls if not any(x["phrase"] == c[4] for x in results[c[0]])]
        near = [c for c in clips if c[1] == "near" and c[2] == split]
        near_false = [c for c in near if results[c[0]]]
        talk = [c for c in clips if c[1] == "talk" and c[2] == split]
        talk_seconds = sum(seconds(c[0]) for c in talk)
        talk_calls = sum(len(results[c[0]]) for c in talk)
        out[split] = {
            "calls": rows,
            "near_miss": {"false": len(near_false), "of": len(near),
                          "which": sorted({f"{c[5]} ({c[3]})" for c in near_false})},
            "talk": {"minutes": talk_seconds / 60, "false_calls": talk_calls,
                     "per_hour": talk_calls / max(talk_seconds / 3600, 1e-9)},
            "missed_in_quiet": misses,
        }
    return out


def speak_other(text, voice, path):
    engine, name = voice.split(":")
    raw = path + ".raw.wav"
    if engine == "flite":
        run(["flite", "-voice", name, "-t", text, "-o", raw])
    else:
        subprocess.run(["text2wave", "-eval", f"(voice_{name})", "-o", raw], input=text.encode(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run(["sox", raw, "-r", str(RATE), "-c", "1", "-b", "16", path])
    os.remove(raw)


def build_second_engine(work, jobs):
    os.makedirs(work, exist_ok=True)
    items = []
    for voice in SECOND_ENGINE_VOICES:
        for phrase, roman in ROMANISED.items():
            for form in ROMAN_FORMS:
                f = form.format(p=roman, v=ROMAN_VOCATIVE[phrase])
                for carrier in ROMAN_CARRIERS:
                    items.append((voice, phrase, carrier.format(f=f)))

    def make(i_item):
        i, (voice, phrase, text) = i_item
        base = os.path.join(work, f"engine2-{i:05d}")
        clean = base + ".clean.wav"
        if not os.path.exists(clean):
            speak_other(text, voice, base + ".s.wav")
            run(["sox", base + ".s.wav", clean, "pad", "1", "1"])
            os.remove(base + ".s.wav")
        out = []
        for cond in ("quiet", "room"):
            path = base + f".{cond}.wav"
            if not os.path.exists(path):
                condition(clean, cond, work, None)
            out.append((path, "call2", "engine2", cond, phrase, text, voice))
        return out

    clips = []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for result in pool.map(make, enumerate(items)):
            clips.extend(result)
    return clips


def usage_of(cmd):
    start = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run(cmd, capture_output=True, text=True)
    end = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (end.ru_utime - start.ru_utime) + (end.ru_stime - start.ru_stime)
    return proc, cpu, end.ru_maxrss / 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--size", default="full", choices=SIZES)
    ap.add_argument("--work")
    ap.add_argument("-j", type=int, default=2)
    ap.add_argument("--split", default="both", choices=["test", "tune", "both"])
    ap.add_argument("--phrases", type=int, default=0,
                    help="heads configured, up to 10 (the corpus's phrases, then ones never called)")
    ap.add_argument("--talk-minutes", type=float, help="size of the bank of talk the learner makes")
    ap.add_argument("--curve", help="bank sizes in minutes to learn from, e.g. 10,60,180 (the bank-size curve)")
    ap.add_argument("--least-shift", type=float, help="lower bound of the operating point")
    ap.add_argument("--no-cost", action="store_true", help="skip the zelvo listen cost runs")
    ap.add_argument("--probabilities", metavar="FILE",
                    help="write every file's per-step call probabilities of every head (JSON lines) to FILE")
    ap.add_argument("--second-engine", action="store_true",
                    help="also hear the calls romanised, read by flite and festival voices")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="zelvo-spotting-bench-"))
    splits = ["tune", "test"] if args.split == "both" else [args.split]
    t0 = time.time()
    clips, phrases = build_corpus(os.path.join(work, "corpus-" + args.size), args.size, splits, args.j)
    if args.second_engine:
        clips += build_second_engine(os.path.join(work, "engine2"), args.j)
    print(f"corpus: {len(clips)} files in {time.time() - t0:.0f} s", file=sys.stderr)

    listing = os.path.join(work, "files.txt")
    with open(listing, "w") as out:
        out.write("\n".join(c[0] for c in clips) + "\n")
    configured = phrases + (MORE_PHRASES[: args.phrases - len(phrases)] if args.phrases > len(phrases) else [])

    def spot(xdg, bank_minutes=None):
        # The cache folder zelvo listen reads below (XDG_CACHE_HOME=xdg), so it hears with the heads
        # learned here.
        cache = os.path.join(xdg, "zelvo", "spotter")
        cmd = [os.path.join(build, "bench", "spotting", "spot_corpus"), "--model",
               os.path.join(build, "share", "zelvo", "models"), "--cache", cache, "--threads", str(args.j),
               "--list", listing]
        if SIZES[args.size]["small"]:
            cmd.append("--small")
        if args.talk_minutes:
            cmd += ["--talk-minutes", str(args.talk_minutes)]
        if bank_minutes:
            cmd += ["--bank-minutes", str(bank_minutes)]
        if args.least_shift is not None:
            cmd += ["--least-shift", str(args.least_shift)]
        for p in configured:
            cmd += ["--phrase", p]
        if args.probabilities:
            cmd.append("--probabilities")
        proc = subprocess.run(cmd, capture_output=True, text=True)
        dump = open(args.probabilities, "w") if args.probabilities else None
        if proc.returncode != 0:
            sys.exit(proc.stderr)
        learned, results, cost, bank = [], {}, {}, {}
        for line in proc.stdout.splitlines():
            j = json.loads(line)
            if "learned" in j:
                learned.append(j)
            elif "bank_wall" in j:
                bank = j
            elif "file" in j:
                if "error" in j:
                    sys.exit(f"{j['file']}: {j['error']}")
                results[j["file"]] = j["calls"]
                if dump:
                    dump.write(json.dumps({"file": j["file"], "phrases": configured, "calls": j["calls"],
                                           "p": j["p"]}) + "\n")
            else:
                cost = j
        if dump:
            dump.close()
        return learned, results, cost, bank

    suffix = args.size + (f"-p{args.phrases}" if args.phrases else "")
    if args.curve:
        # One bank made once (the largest size asked), then each size learns from its first minutes.
        sizes = [float(m) for m in args.curve.split(",")]
        base = os.path.join(work, f"xdg-{suffix}-b{min(sizes):g}")
        learned, results, _, bank = spot(base, bank_minutes=min(sizes))
        rows = [(min(sizes), score(clips, splits, results), learned)]
        bank_files = [f for f in os.listdir(os.path.join(base, "zelvo", "spotter")) if f.startswith("talk-")]
        for minutes in sorted(sizes)[1:]:
            xdg = os.path.join(work, f"xdg-{suffix}-b{minutes:g}")
            cache = os.path.join(xdg, "zelvo", "spotter")
            os.makedirs(cache, exist_ok=True)
            for f in bank_files:
                if not os.path.exists(os.path.join(cache, f)):
                    os.link(os.path.join(base, "zelvo", "spotter", f), os.path.join(cache, f))
            learned, results, cost, _ = spot(xdg, bank_minutes=minutes)
            rows.append((minutes, score(clips, splits, results), learned))
        print(f"bank: {bank}")
        print("| bank minutes | split | quiet | brown | pink | room | talker | near-miss false | office talk | learning s (wall) |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for minutes, summary_splits, learned in rows:
            for split, r in summary_splits.items():
                cells = [f"{100 * r['calls'][c]['found'] / max(r['calls'][c]['of'], 1):.0f} %" for c in CONDITIONS]
                nm, t = r["near_miss"], r["talk"]
                wall = "/".join(f"{l['wall']:.0f}" for l in learned)
                print(f"| {minutes:g} | {split} | " + " | ".join(cells) +
                      f" | {nm['false']} of {nm['of']} | {t['false_calls']} in {t['minutes']:.1f} min ({t['per_hour']:.1f}/h) | {wall} |")
        with open(os.path.join(work, f"curve-{suffix}.json"), "w") as out:
            json.dump({"bank": bank, "rows": rows}, out, ensure_ascii=False, indent=1)
        return

    xdg = os.path.join(work, "xdg-" + suffix)
    learned, results, cost, bank = spot(xdg)
    summary = {"learning": learned, "bank": bank, "phrases": configured, "splits": score(clips, splits, results)}
    if args.second_engine:
        engine2 = {}
        for voice in SECOND_ENGINE_VOICES:
            for cond in ("quiet", "room"):
                calls = [c for c in clips if c[1] == "call2" and c[6] == voice and c[3] == cond]
                found = sum(1 for c in calls if any(x["phrase"] == c[4] for x in results[c[0]]))
                wrong = sum(1 for c in calls if any(x["phrase"] != c[4] for x in results[c[0]]))
                engine2[f"{voice} {cond}"] = {"found": found, "of": len(calls), "wrong_phrase": wrong}
        summary["second_engine"] = engine2
    summary["spotter_cpu_per_audio_s"] = cost.get("detect_cpu", 0) / max(cost.get("audio", 1), 1e-9)
    summary["spot_corpus_maxrss_mb"] = cost.get("maxrss_kb", 0) / 1024
    if args.no_cost:
        print_tables(summary)
        return

    # Whole-process cost, the spotter and the English recogniser on the same talk.
    talk_files = [c[0] for c in clips if c[1] == "talk"]
    sample = os.path.join(work, "cost-talk.wav")
    run(["sox", *talk_files[:6], sample, "trim", "0", "300"])
    audio = seconds(sample)
    env = dict(os.environ, XDG_CACHE_HOME=xdg)
    zelvo = os.path.join(build, "bin", "zelvo")
    for locale, said in (("ko-KR", configured), ("en-US", ["James"])):
        asked = [a for p in said for a in ("--phrase", p)]
        proc, cpu, rss = usage_of_env([zelvo, "listen", "--locale", locale, *asked, "--input", sample], env)
        summary[f"listen_{locale}"] = {"cpu_per_audio_s": cpu / audio, "peak_rss_mb": rss, "audio_s": audio}

    with open(os.path.join(work, "spotting.json"), "w") as out:
        json.dump(summary, out, ensure_ascii=False, indent=1)
    print_tables(summary)


def usage_of_env(cmd, env):
    # A fresh interpreter per measurement keeps ru_maxrss of the children to this one run.
    probe = ("import resource,subprocess,sys,json;p=subprocess.run(sys.argv[1:],capture_output=True);"
             "u=resource.getrusage(resource.RUSAGE_CHILDREN);"
             "print(json.dumps([p.returncode,u.ru_utime+u.ru_stime,u.ru_maxrss]))")
    out = subprocess.run([sys.executable, "-c", probe, *cmd], env=env, capture_output=True, text=True)
    code, cpu, rss = json.loads(out.stdout)
    if code != 0:
        sys.exit(f"{' '.join(cmd)} failed")
    return None, cpu, rss / 1024


def print_tables(s):
    print("| split | " + " | ".join(CONDITIONS) + " | near-miss false | office talk |")
    print("|---|" + "---|" * (len(CONDITIONS) + 2))
    for split, r in s["splits"].items():
        cells = [f"{100 * r['calls'][c]['found'] / max(r['calls'][c]['of'], 1):.0f} % ({r['calls'][c]['found']}/{r['calls'][c]['of']})"
                 for c in CONDITIONS]
        nm = r["near_miss"]
        t = r["talk"]
        print(f"| {split} | " + " | ".join(cells) +
              f" | {nm['false']} of {nm['of']} | {t['false_calls']} in {t['minutes']:.1f} min ({t['per_hour']:.1f}/h) |")
    for split, r in s["splits"].items():
        wrong = sum(v["wrong_phrase"] for v in r["calls"].values())
        print(f"\n{split}: calls reported for the wrong phrase: {wrong}; near-miss false calls: "
              f"{', '.join(r['near_miss']['which']) or 'none'}")
        print(f"{split}: missed in quiet: {', '.join(r['missed_in_quiet']) or 'none'}")
    if s.get("second_engine"):
        print("\nsecond engine (romanised calls read by flite and festival):")
        for k, v in s["second_engine"].items():
            print(f"  {k}: {v['found']}/{v['of']} found, {v['wrong_phrase']} with another phrase")
    if s.get("bank"):
        b = s["bank"]
        print(f"\nbank of talk: {b['bank_hours']:.2f} h ({b['bank_held_out_hours']:.2f} h held out), "
              f"{b['bank_wall']:.0f} s wall, {b['bank_cpu']:.0f} CPU s (0 when read from the cache)")
    print("\nlearning: " + "; ".join(f"{l['learned']} {l['wall']:.1f} s wall, {l['cpu']:.1f} CPU s" for l in s["learning"]))
    print(f"spotter: {s['spotter_cpu_per_audio_s']:.4f} CPU s per audio s (thread CPU); "
          f"spot_corpus peak RSS {s['spot_corpus_maxrss_mb']:.0f} MB (learning included)")
    for locale in ("ko-KR", "en-US"):
        if f"listen_{locale}" not in s:
            continue
        v = s[f"listen_{locale}"]
        print(f"zelvo listen --locale {locale}: {v['cpu_per_audio_s']:.4f} CPU s per audio s, "
              f"peak RSS {v['peak_rss_mb']:.0f} MB on {v['audio_s']:.0f} s of talk")


if __name__ == "__main__":
    main()
