"""Writes the log bench's records in other scripts from the recorded COLMAP alignment, at its times:
every line of `colmap_30_photos.tsv` (an empty one too) gets words around it, so that the job log
lays out what the studio's own step lines and a translated tool's lines hold.

    python3 bench/log_flood/rewrite_record.py

- `colmap_30_photos_korean_emoji.tsv`: a colour emoji and Korean words before each line and another
  emoji after it (the studio's step lines carry ✅ 🔗 📝 🎭).
- `colmap_30_photos_rtl.tsv`: Hebrew or Arabic words with numbers before each line, so that each
  line runs right to left with digits and Latin text inside it.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
KOREAN = ["특징 추출", "이미지 매칭", "모델 정렬", "카메라 보정", "번들 조정", "마스크 생성"]
EMOJI = ["✅", "🔗", "📝", "🎭", "🔍", "⏳", "📷", "🚀"]
RTL = ["שלב {n} מתוך 7:", "תמונה {n} עובדה", "المرحلة {n} من 7:", "تمت معالجة {n} صورة"]


def rewrite(name, decorate):
    with open(os.path.join(HERE, "colmap_30_photos.tsv"), encoding="utf-8") as source:
        lines = source.read().split("\n")
    out = []
    for i, line in enumerate(lines):
        parts = line.split("\t", 2)
        if len(parts) < 3:
            continue
        out.append("\t".join([parts[0], parts[1], decorate(i, parts[2])]))
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as target:
        target.write("\n".join(out) + "\n")


rewrite("colmap_30_photos_korean_emoji.tsv",
        lambda i, text: f"{EMOJI[i % len(EMOJI)]} {KOREAN[i % len(KOREAN)]}: {text} {EMOJI[(i * 3 + 1) % len(EMOJI)]}")
rewrite("colmap_30_photos_rtl.tsv",
        lambda i, text: f"{RTL[i % len(RTL)].format(n=i % 30 + 1)} {text}")
