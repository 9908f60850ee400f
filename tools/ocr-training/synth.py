"""Synthetic text lines drawn as the engine's line finder hands them to the recogniser.

A line is rendered as glyph coverage ("ink", 255 = glyph), cropped to its glyphs' box, and then drawn the way
core/src/ocr/text_lines.cpp's draw_line draws a found line: dark glyphs (255 - ink) on white, every word gap
(as word_gap finds it) widened to half the line's height, a white margin of max(2, height / 4) all round, nothing
scaled. The line finder's faults are drawn too: a word gap that word_gap misses, a letter gap that it takes for a
word gap, a dot or a quote tick that the finder dropped.

The page is then scaled to the model's height (`to_model_input`), which is all the engine must repeat.
"""

import math
import random
import re

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage

import fonts as fontlist

MODEL_HEIGHT = 32
CHARSET = "".join(chr(c) for c in range(0x20, 0x7F))  # class k (1..95) is CHARSET[k - 1]; class 0 is the blank

# Constants of text_lines.cpp's word_gap.
MIN_WORD_GAP = 3
LETTERS_PER_WORD = 5.5
CROWDED_CUT_WEIGHT = 0.5

CURLY_TO_ASCII = {"\u201c": '"', "\u201d": '"', "\u2018": "'", "\u2019": "'"}


def label_of(text):
    return "".join(CURLY_TO_ASCII.get(c, c) for c in text)


# ---------------------------------------------------------------------------------------------------------------
# The page, as draw_line draws it.

def word_gap(gaps, letters):
    """text_lines::word_gap, line for line."""
    if not gaps:
        return 0
    widest = max(gaps)
    if widest < MIN_WORD_GAP:
        return 0
    counts = [0] * (widest + 1)
    for g in gaps:
        counts[max(g, 0)] += 1
    expected = max(1.0, letters / LETTERS_PER_WORD)
    best_score, best = 0.0, 0
    at_or_above = len(gaps)
    for t in range(MIN_WORD_GAP):
        at_or_above -= counts[t]
    for t in range(MIN_WORD_GAP, widest + 1):
        score = abs(at_or_above - expected) / expected + CROWDED_CUT_WEIGHT * counts[t - 1] / at_or_above
        if best == 0 or score < best_score:
            best_score, best = score, t
        at_or_above -= counts[t]
    return best


def draw_line(ink, letters, margin, widen=None):
    """text_lines::draw_line. `widen(gap_index, gap, is_word_gap) -> bool` may overrule word_gap's choice."""
    h, w = ink.shape
    used = (ink >= 128).any(axis=0)
    gaps = []
    x = 0
    while x < w:
        if used[x]:
            x += 1
            continue
        s = x
        while x < w and not used[x]:
            x += 1
        gaps.append(x - s)
    cut = word_gap(gaps, letters)
    space = h // 2
    column_x = np.zeros(w, dtype=np.int64)
    out_x = 0
    x = 0
    gi = 0
    while x < w:
        if used[x]:
            column_x[x] = out_x
            out_x += 1
            x += 1
            continue
        s = x
        while x < w and not used[x]:
            x += 1
        gap = x - s
        is_word = cut > 0 and gap >= cut
        if widen is not None:
            is_word = widen(gi, gap, is_word)
        extra = max(0, space - gap) if is_word else 0
        for g in range(s, x):
            if g - s == gap // 2:
                out_x += extra
            column_x[g] = out_x
            out_x += 1
        gi += 1
    page = np.full((h + 2 * margin, out_x + 2 * margin), 255, dtype=np.uint8)
    page[margin:margin + h, column_x + margin] = 255 - ink
    return page


def page_margin(h):
    return max(2, h // 4)


def to_model_input(page):
    """The page scaled to the model's height keeping its aspect: width round(w * 32 / h), at least 8, bilinear
    with pixel centres at half-integers (PIL BILINEAR; OpenCV's INTER_LINEAR gives the same for enlarging)."""
    h, w = page.shape
    nw = max(8, int(round(w * MODEL_HEIGHT / h)))
    return np.asarray(Image.fromarray(page).resize((nw, MODEL_HEIGHT), Image.BILINEAR), dtype=np.uint8)


# ---------------------------------------------------------------------------------------------------------------
# Fonts.

class Face:
    """One font at one size in one rendering mode."""

    def __init__(self, family, path, font, mode, size, bitmap, curly):
        self.family, self.path, self.font, self.mode, self.size = family, path, font, mode, size
        self.bitmap = bitmap  # a PIL bitmap font: Latin-1 only, no kerning
        self.curly = curly  # draws curly quotes

    def name(self):
        return f"{self.family}:{self.path.rsplit('/', 1)[-1]}:{self.size}:{self.mode}"


def _ink_of(font, text, mode):
    l, t, r, b = font.getbbox(text) if hasattr(font, "getbbox") else (0, 0) + font.getsize(text)
    img = Image.new("L", (max(1, r - min(l, 0) + 4), max(1, b - min(t, 0) + 4)), 0)
    d = ImageDraw.Draw(img)
    d.fontmode = "1" if mode != "aa" else "L"
    d.text((2 - min(l, 0), 2 - min(t, 0)), text, font=font, fill=255)
    return np.asarray(img)


def _covers_ascii(font, mode):
    notdef = _ink_of(font, "\uffff", mode) if not isinstance(font, ImageFont.ImageFont) else None
    for c in CHARSET[1:]:
        ink = _ink_of(font, c, mode)
        if ink.max() < 128:
            return False
        if notdef is not None and ink.shape == notdef.shape and (ink == notdef).all():
            return False
    return True


def _draws_curly(font, mode):
    if isinstance(font, ImageFont.ImageFont):
        return False
    notdef = _ink_of(font, "\uffff", mode)
    for c in "\u201c\u201d\u2018\u2019":
        ink = _ink_of(font, c, mode)
        if ink.max() < 128 or (ink.shape == notdef.shape and (ink == notdef).all()):
            return False
    return True


def _line_height(font, mode):
    ink = _ink_of(font, "HMgjy|()", mode)
    rows = np.nonzero((ink > 0).any(axis=1))[0]
    return int(rows[-1] - rows[0] + 1) if len(rows) else 0


def _face_specs(families, cache_dir, sizes):
    specs = []
    for fam, (bitmaps, scalables) in families.items():
        for p in bitmaps:
            try:
                f = fontlist.load_pcf(p, cache_dir)
            except Exception:
                continue
            lh = _line_height(f, "mono")
            if 7 <= lh <= 19 and _covers_ascii(f, "mono"):
                specs.append([fam, p, "bitmap", lh, False])
        for p in scalables:
            strikes = p.endswith(".otb")
            for s in (range(8, 21) if strikes else sizes):
                try:
                    f = ImageFont.truetype(p, s)
                    lh = _line_height(f, "mono")
                except Exception:
                    continue
                if strikes:
                    if 7 <= lh <= 19 and _covers_ascii(f, "mono"):
                        specs.append([fam, p, "bitmap", s, _draws_curly(f, "mono")])
                    continue
                if lh > 22 or not _covers_ascii(f, "mono"):
                    continue
                curly = _draws_curly(f, "aa")
                specs.append([fam, p, "mono", s, curly])
                specs.append([fam, p, "aa", s, curly])
    return specs


def load_faces(families, cache_dir, sizes=range(9, 17)):
    """Every usable face of `families` ({family: (bitmap paths, scalable paths)}), by family. Which faces are
    usable (they draw every printable ASCII character, at a line height of 7 to 19 pixels) is found once and kept
    in `cache_dir`."""
    import hashlib
    import json
    import os
    key = hashlib.sha1(json.dumps([families, list(sizes)], sort_keys=True).encode()).hexdigest()[:16]
    path = os.path.join(cache_dir, f"faces-{key}.json")
    if os.path.exists(path):
        with open(path) as f:
            specs = json.load(f)
    else:
        specs = _face_specs(families, cache_dir, sizes)
        os.makedirs(cache_dir, exist_ok=True)
        with open(path + ".tmp", "w") as f:
            json.dump(specs, f)
        os.replace(path + ".tmp", path)
    out = {}
    for fam, p, mode, size, curly in specs:
        if p.endswith(".pcf.gz"):
            font, bitmap = fontlist.load_pcf(p, cache_dir), True
        else:
            font, bitmap = ImageFont.truetype(p, size), False
        out.setdefault(fam, []).append(Face(fam, p, font, mode, size, bitmap, curly))
    return out


# ---------------------------------------------------------------------------------------------------------------
# Text.

SMALL_WORDS = ["of", "the", "let", "a", "an", "and", "in", "on", "to", "for", "at", "by", "with", "from", "or",
               "is", "my", "no", "not", "it", "up", "out", "all", "you", "be", "are", "its", "as", "de", "la"]
ROMAN = ["I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII", "XIV", "XV", "XIX", "XX",
         "XL", "L", "C", "M", "MM", "MCM", "XXV", "IIII"]
CAPS_BOOST = "MNHWVY"
OTHER_TEMPLATES = [
    "You advanced from Level {n} to Level {n2}.", "You advanced to sword fighting level {n}.",
    "You advanced to magic level {n}.", "You see a {w} {w}.", "Loot of a {w}: {n} gold coins, a {w} {w}.",
    "You earned {n} experience points for your task.", "Congratulations! You have completed the quest {q}{N}{qc}.",
    "Your {w} has been {w}.", "{N}: {w} {w} {w}?", "You lose {n} hitpoints due to an attack by a {w}.",
    "Welcome to {N}! Server time: {n}:{n2}.", "Warning! {N} will save in {n} minutes.",
]


class TextMaker:
    def __init__(self, rng, heldout_names):
        self.rng = rng
        words = []
        with open("/usr/share/dict/words", encoding="utf-8", errors="ignore") as f:
            for line in f:
                w = line.strip()
                if re.fullmatch(r"[A-Za-z]+('s)?", w) and len(w) >= 2:
                    words.append(w)
        self.words = words
        self.plain = [w for w in words if "'" not in w]
        self.boost = [w for w in self.plain if w[0].upper() in CAPS_BOOST]
        self.heldout = {n.lower() for n in heldout_names}

    # One word of a name.
    def name_word(self):
        r = self.rng.random()
        rng = self.rng
        if r < 0.60:
            w = rng.choice(self.boost if rng.random() < 0.3 else self.words)
            c = rng.random()
            return w[0].upper() + w[1:].lower() if c < 0.85 else (w.lower() if c < 0.96 else w.upper())
        if r < 0.70:
            return rng.choice(SMALL_WORDS)
        if r < 0.76:
            return rng.choice(ROMAN)
        if r < 0.84:
            k = rng.random()
            if k < 0.6:
                return str(rng.randint(0, 10 ** rng.randint(1, 4)))
            if k < 0.8:
                return f"{rng.randint(1, 99)},{rng.randint(0, 999):03d}"
            return rng.choice(["1st", "2nd", "3rd", f"{rng.randint(4, 99)}th", "0", "00", "007", "1337"])
        if r < 0.91:
            n = lambda: str(rng.randint(0, 10 ** rng.randint(1, 3)))
            L = lambda: rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
            l = lambda: rng.choice("abcdefghijklmnopqrstuvwxyz")
            return rng.choice([
                lambda: f"{rng.randint(1, 9)}v{rng.randint(1, 9)}", lambda: f"{n()}k", lambda: f"{L()}{n()}",
                lambda: f"{n()}{l()}", lambda: f"{L()}{L()}{n()}", lambda: f"{n()}{L()}", lambda: f"{l()}{n()}",
                lambda: f"{L()}-{n()}", lambda: f"x{n()}", lambda: f"{n()}%"])()
        a = rng.choice(self.plain).capitalize()
        b = rng.choice(self.plain)
        return rng.choice([
            lambda: f"{a}-{b.capitalize()}", lambda: f"{a}-{b.lower()}", lambda: f"{a}'s",
            lambda: f"{a}'{b.capitalize()}", lambda: f"O'{b.capitalize()}", lambda: f"{a}s'",
            lambda: f"{a}-{rng.choice(SMALL_WORDS)}-{b.capitalize()}", lambda: f"{a}'{rng.choice('sdt')}"])()

    def name(self):
        rng = self.rng
        while True:
            k = rng.choices([1, 2, 3, 4, 5], weights=[22, 35, 25, 12, 6])[0]
            ws = [self.name_word() for _ in range(k)]
            if ws[0] in SMALL_WORDS and rng.random() < 0.8:
                ws[0] = ws[0].capitalize()
            if k > 2 and rng.random() < 0.06:
                i = rng.randrange(k - 1)
                ws[i] += ","
            n = " ".join(ws)
            r = rng.random()
            if r < 0.08:
                n += "?"
            elif r < 0.16:
                n += "!"
            elif r < 0.18:
                n += "?!"
            if n.lower() not in self.heldout:
                return n

    def quotes(self, face):
        r = self.rng.random()
        if face.curly and r < 0.45:
            return "\u201c", "\u201d"
        if face.curly and r < 0.5:
            return "\u2018", "\u2019"
        if r < 0.93:
            return '"', '"'
        return "'", "'"

    def message(self, face, name=None):
        rng = self.rng
        name = name if name is not None else self.name()
        form = rng.randrange(4)
        if form == 0:
            qo, qc = self.quotes(face)
            t = f"Congratulations! You earned the achievement {qo}{name}{qc}."
        elif form == 1:
            t = f"You earned the achievement {name}."
        elif form == 2:
            t = f"You unlocked the details for the creature {name}."
        else:
            t = f"You completed the details for the creature {name}."
        return t

    def fragment(self, text):
        ws = text.split(" ")
        if len(ws) < 3:
            return text
        i = self.rng.randrange(1, len(ws))
        return " ".join(ws[:i]) if self.rng.random() < 0.5 else " ".join(ws[i:])

    def random_token(self):
        rng = self.rng
        r = rng.random()
        if r < 0.35:
            w = rng.choice(self.boost if rng.random() < 0.25 else self.words)
            c = rng.random()
            return w.lower() if c < 0.4 else (w.capitalize() if c < 0.8 else w.upper())
        if r < 0.65:
            return "".join(rng.choice(CHARSET[1:]) for _ in range(rng.randint(1, 7)))
        if r < 0.75:
            return "".join(rng.choice(CAPS_BOOST + "MNHWVYmnhwvyrn") for _ in range(rng.randint(1, 5)))
        if r < 0.85:
            return str(rng.randint(0, 10 ** rng.randint(1, 6)))
        if r < 0.92:
            w = rng.choice(self.plain)
            o, c = rng.choice(["()", "[]", "{}", "<>", '""', "''", "``", "**", "__", "||", "//", "\\\\", "~~"])
            return f"{o}{w}{c}"
        return rng.choice(["!", "?", ".", ",", ";", ":", "-", "...", "&", "#", "@", "$", "%", "^", "+", "=",
                           "--", "!?", "'", '"', "`", "~", "|", "\\", "/", "_", "*", "<", ">", "(", ")"])

    def random_line(self):
        return " ".join(self.random_token() for _ in range(self.rng.randint(1, 6)))

    def other_line(self, face):
        rng = self.rng
        qo, qc = self.quotes(face)
        t = rng.choice(OTHER_TEMPLATES)
        return t.format(n=rng.randint(1, 999), n2=rng.randint(1, 999), w=rng.choice(self.plain).lower(),
                        N=self.name(), q=qo, qc=qc)

    def line(self, face):
        r = self.rng.random()
        if r < 0.45:
            t = self.message(face)
            return self.fragment(t) if self.rng.random() < 0.2 else t
        if r < 0.55:
            return self.name()
        if r < 0.63:
            return self.other_line(face)
        return self.random_line()


# ---------------------------------------------------------------------------------------------------------------
# Rendering.

def render_ink(face, text, rng, extra_spacing):
    """The glyph coverage of `text` in `face` (uint8, 255 = glyph), not yet cropped."""
    font = face.font
    if face.bitmap:
        text = label_of(text)
    mono = face.mode != "aa"
    if extra_spacing:
        xs, x = [], 0
        for c in text:
            xs.append(x)
            x += int(round(font.getlength(c))) + (extra_spacing if c != " " else 0)
        width = x
    else:
        width = int(math.ceil(font.getlength(text)))
    height = face.size * 2 + 8
    img = Image.new("L", (width + 16, height), 0)
    d = ImageDraw.Draw(img)
    d.fontmode = "1" if mono else "L"
    base = 4
    if extra_spacing:
        for c, x in zip(text, xs):
            if c != " ":
                d.text((8 + x, base), c, font=font, fill=255)
    else:
        d.text((8, base), text, font=font, fill=255)
    ink = np.asarray(img, dtype=np.uint8)
    if mono:
        ink = np.where(ink >= 128, 255, 0).astype(np.uint8)
    return ink


def drop_small_marks(ink, rng):
    """Drops some of the marks that the line finder can lose: the dot of an "i" or "j", the dot of a "!" or a "?",
    one tick of a double quote."""
    mask = ink >= 128
    lab, n = ndimage.label(mask, structure=np.ones((3, 3)))
    if n < 2:
        return ink
    objs = ndimage.find_objects(lab)
    areas = ndimage.sum(mask, lab, range(1, n + 1))
    h = mask.shape[0]
    rows = np.nonzero(mask.any(axis=1))[0]
    top, bottom = rows[0], rows[-1]
    mid = (top + bottom) / 2
    small_limit = max(2, ((bottom - top + 1) ** 2) // 25)
    drop = []
    for i, (sl, a) in enumerate(zip(objs, areas)):
        if a > small_limit:
            continue
        x0, x1 = sl[1].start, sl[1].stop
        y0, y1 = sl[0].start, sl[0].stop
        over = any(j != i and areas[j] > small_limit and objs[j][1].start < x1 and objs[j][1].stop > x0
                   for j in range(n))
        tick_pair = y1 <= mid and any(
            j != i and areas[j] <= small_limit and objs[j][0].stop <= mid and 0 < objs[j][1].start - x1 <= 3
            for j in range(n))
        if (over or tick_pair) and rng.random() < 0.5:
            drop.append(i + 1)
    if not drop:
        return ink
    ink = ink.copy()
    ink[np.isin(lab, drop)] = 0
    return ink


def crop_to_box(ink, threshold):
    m = ink >= threshold
    rows = np.nonzero(m.any(axis=1))[0]
    cols = np.nonzero(m.any(axis=0))[0]
    if not len(rows):
        return None
    return ink[rows[0]:rows[-1] + 1, cols[0]:cols[-1] + 1]


def make_sample(face, text, rng):
    """One (page, label, info) for `text` drawn in `face`, with the line finder's faults drawn at random."""
    extra = 1 if rng.random() < 0.25 else 0
    ink = render_ink(face, text, rng, extra)
    if face.mode == "aa":
        if rng.random() < 0.5:
            g = rng.uniform(0.6, 1.6)
            ink = (255.0 * (ink / 255.0) ** g).round().astype(np.uint8)
    elif face.bitmap and rng.random() < 0.06 and "B" not in face.path.rsplit("/", 1)[-1]:
        ink = np.maximum(ink, np.roll(ink, 1, axis=1))  # a client's own emboldening: the glyph drawn twice
    if rng.random() < 0.15:
        ink = drop_small_marks(ink, rng)
    box = crop_to_box(ink, 1 if face.mode != "aa" else rng.choice([1, 24, 64]))
    if box is None:
        return None
    h = box.shape[0]
    letters = sum(c.isalnum() for c in text) + rng.randint(-2, 1)
    r = rng.random()
    if r < 0.72:
        widen = None
    elif r < 0.80:
        widen = lambda i, gap, is_word: False
    else:
        p_miss, p_false = rng.uniform(0.05, 0.4), rng.uniform(0.01, 0.06)
        widen = lambda i, gap, is_word: (rng.random() >= p_miss) if is_word else (rng.random() < p_false)
    page = draw_line(box, max(0, letters), page_margin(h), widen)
    return page, label_of(text), face.name()


def random_face(faces_by_family, rng):
    """Half the lines in bitmap strikes (the client's own kind of font), a quarter each in hinted monochrome and
    anti-aliased scalable faces; within a kind every family is as likely as any other."""
    kind = rng.choices(["bitmap", "mono", "aa"], weights=[2, 1, 1])[0]
    fams = sorted(f for f, faces in faces_by_family.items() if any(x.mode == kind for x in faces))
    if not fams:
        fams = sorted(faces_by_family)
        kind = None
    fam = rng.choice(fams)
    return rng.choice([x for x in faces_by_family[fam] if kind is None or x.mode == kind])
