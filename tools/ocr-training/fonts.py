"""The fonts the line recogniser is trained on, and the held-out fonts it is only measured on.

Every font is named by a family; the families follow the font zoo's split. A held-out family is never used to
train: its fonts are listed apart, and `training_faces` refuses a path that any held-out pattern matches, so that a
broad pattern of the training list can not pull one in by accident. Fonts that copy a held-out design are left
out of training too (URW's Nimbus Mono and TeX Gyre Cursor are Courier, URW's C059 and TeX Gyre Schola are New
Century Schoolbook).
"""

import glob
import gzip
import os
import re

from PIL import ImageFont
from PIL.PcfFontFile import PcfFontFile

X11 = "/usr/share/fonts/X11"
TT = "/usr/share/fonts/truetype"
OT = "/usr/share/fonts/opentype"

# Bitmap strikes (PCF), by family. Only the strikes that carry Latin-1 or ASCII are taken.
TRAIN_BITMAP = {
    "misc-fixed": [f"{X11}/misc/{n}.pcf.gz" for n in (
        "5x7", "5x8", "6x9", "6x10", "6x12", "6x13", "6x13B", "7x13", "7x13B", "7x14", "7x14B", "8x13", "8x13B",
        "8x16", "9x15", "9x15B", "9x18", "9x18B", "10x20")],
    "schumacher-clean": sorted(glob.glob(f"{X11}/misc/cl[RB]*.pcf.gz")),
    "terminus": [f"{X11}/misc/ter-u{s}{w}_iso-8859-1.pcf.gz" for s in (12, 14, 16) for w in "nb"],
    "helvetica": sorted(glob.glob(f"{X11}/75dpi/helv[RB][0-9][0-9].pcf.gz") + glob.glob(f"{X11}/100dpi/helv[RB][0-9][0-9].pcf.gz")),
    "lucida": sorted(p for d in ("75dpi", "100dpi") for pat in ("luRS", "luBS", "lubR", "lubB", "lutRS", "lutBS")
                     for p in glob.glob(f"{X11}/{d}/{pat}[0-9][0-9].pcf.gz")),
    "times": sorted(glob.glob(f"{X11}/75dpi/tim[RB][0-9][0-9].pcf.gz") + glob.glob(f"{X11}/100dpi/tim[RB][0-9][0-9].pcf.gz")),
    "x11-term": sorted(glob.glob(f"{X11}/75dpi/te[cr][hm]*.pcf.gz") + glob.glob(f"{X11}/100dpi/te[cr][hm]*.pcf.gz")),
    "unifont": [f"{X11}/misc/unifont.pcf.gz"],
    "mplus": sorted(p for p in glob.glob(f"{X11}/misc/mplus_*.pcf.gz")
                    if re.search(r"mplus_[fhjs]1[02][rb]w?(-euro|-iso)?\.pcf", p)),
    "spleen": [f"{X11}/misc/spleen-{n}.pcf.gz" for n in ("5x8", "6x12", "8x16")],
    "cronyx": [f"{X11}/misc/{n}.pcf.gz" for n in (
        "koi5x8_c", "koi6x9_c", "koi6x10_c", "koi6x13_c", "koi6x13b_c", "koi7x14_c", "koi7x14b_c", "koi8x13_c",
        "koi8x16_c", "koi8x16b_c", "koi9x15_c", "koi9x15b_c", "koi9x18_c", "koi9x18b_c", "screen8x16_c",
        "screen8x16b_c", "sony8x16_c", "proof9x16_c")],
}

# Scalable faces (TrueType, OpenType, and the OpenType bitmap strikes of Terminus and Creep2), regular and bold.
TRAIN_SCALABLE = {
    "dejavu": [f"{TT}/dejavu/DejaVu{n}.ttf" for n in (
        "Sans", "Sans-Bold", "SansCondensed", "SansCondensed-Bold", "SansMono", "SansMono-Bold", "Serif",
        "Serif-Bold", "SerifCondensed", "SerifCondensed-Bold")],
    "liberation": [f"{TT}/liberation/Liberation{n}.ttf" for n in (
        "Sans-Regular", "Sans-Bold", "SansNarrow-Regular", "SansNarrow-Bold", "Serif-Regular", "Serif-Bold",
        "Mono-Regular", "Mono-Bold")] + [f"{TT}/liberation2/Liberation{n}.ttf" for n in (
        "Sans-Regular", "Sans-Bold", "Serif-Regular", "Serif-Bold", "Mono-Regular", "Mono-Bold")],
    "noto": [f"{TT}/noto/Noto{n}.ttf" for n in (
        "Sans-Regular", "Sans-Bold", "Serif-Regular", "Serif-Bold", "SansDisplay-Regular", "SansDisplay-Bold",
        "SerifDisplay-Regular", "SerifDisplay-Bold")],
    "hack": [f"{TT}/hack/Hack-{n}.ttf" for n in ("Regular", "Bold")],
    "opensans": [f"{TT}/open-sans/OpenSans-{n}.ttf" for n in ("Regular", "Bold", "Semibold", "CondBold")],
    "mplus": [f"{OT}/mplus/Mplus{n}.otf" for n in (
        "1-Regular", "1-Bold", "2-Regular", "2-Bold", "1Code-Regular", "1Code-Bold", "CodeLatin50-Regular",
        "CodeLatin60-Bold")],
    "terminus": [f"{OT}/terminus/terminus-{n}.otb" for n in ("normal", "bold")],
    "unifont": [f"{OT}/unifont/unifont.otf"],
    "proggy": [f"{TT}/proggy/ProggyTiny.ttf"],
    "croscore": [f"{TT}/croscore/{n}.ttf" for n in (
        "Arimo-Regular", "Arimo-Bold", "Tinos-Regular", "Tinos-Bold", "Cousine-Regular", "Cousine-Bold")],
    "crosextra": [f"{TT}/crosextra/{n}.ttf" for n in (
        "Carlito-Regular", "Carlito-Bold", "Caladea-Regular", "Caladea-Bold")],
    "urw-base35": [f"{OT}/urw-base35/{n}.otf" for n in (
        "NimbusSans-Regular", "NimbusSans-Bold", "NimbusSansNarrow-Regular", "NimbusSansNarrow-Bold",
        "NimbusRoman-Regular", "NimbusRoman-Bold", "URWGothic-Book", "URWGothic-Demi", "URWBookman-Light",
        "URWBookman-Demi", "P052-Roman", "P052-Bold")],
    "texgyre": sorted(p for p in glob.glob("/usr/share/texmf/fonts/opentype/public/tex-gyre/*.otf")
                      if re.search(r"texgyre(adventor|bonum|heros|pagella|termes)-(regular|bold)\.otf", p)),
    "inconsolata": [f"{TT}/inconsolata/Inconsolata.otf"],
    "firacode": [f"{TT}/firacode/FiraCode-{n}.ttf" for n in ("Regular", "Bold")],
    "jetbrains-mono": [f"{TT}/jetbrains-mono/JetBrainsMono-{n}.ttf" for n in ("Regular", "Bold")],
    "spleen": [f"{OT}/spleen/spleen-{n}.otf" for n in ("6x12", "8x16")],
    "3270": [f"{TT}/3270/{n}.ttf" for n in ("3270-Regular", "3270Condensed-Regular")],
    "comic-neue": [f"{OT}/comic-neue/ComicNeue-{n}.otf" for n in ("Regular", "Bold")],
    "oxygen": [f"{TT}/oxygen/{n}.ttf" for n in ("Oxygen-Sans", "Oxygen-Sans-Bold", "OxygenMono-Regular")],
    "anonymous-pro": [f"{TT}/anonymous-pro/{n}.ttf" for n in ("Anonymous Pro", "Anonymous Pro B")],
    "monoid": [f"{TT}/monoid/Monoid-{n}.ttf" for n in ("Regular", "Bold")],
    "creep2": [f"{OT}/creep2/creep2.otb"],
    "gentium": [f"{TT}/gentiumplus/GentiumPlus-{n}.ttf" for n in ("Regular", "Bold")],
    "go": [f"/usr/share/fonts/fonts-go/Go-{n}.ttf" for n in ("Regular", "Bold", "Medium", "Mono", "Mono-Bold")],
    "inter": [f"{OT}/inter/Inter-{n}.otf" for n in ("Regular", "Bold", "SemiBold")],
    "fantasque": sorted(glob.glob(f"{TT}/fantasque-sans/Normal/TTF/FantasqueSansMono-Regular.ttf")
                        + glob.glob(f"{TT}/fantasque-sans/Normal/TTF/FantasqueSansMono-Bold.ttf")),
    "hermit": [f"{TT}/hermit/Hermit-{n}.otf" for n in ("medium", "bold")],
    "mononoki": [f"{TT}/mononoki/mononoki-{n}.ttf" for n in ("Regular", "Bold")],
    "league-spartan": [f"{OT}/league-spartan/LeagueSpartan-{n}.otf" for n in ("Regular", "Bold")],
    "tuffy": [f"{TT}/tuffy/Tuffy.ttf", f"{TT}/tuffy/Tuffy_Bold.ttf"],
    "agave": [f"{TT}/agave/agave-{n}-autohinted.ttf" for n in "rb"],
    "dosis": [f"{OT}/dosis/Dosis-{n}.otf" for n in ("Medium", "Bold")],
    "quicksand": [f"{TT}/quicksand/Quicksand-{n}.ttf" for n in ("Regular", "Bold")],
    "libertine": [f"{OT}/linux-libertine/{n}.otf" for n in ("LinBiolinum_R", "LinBiolinum_RB", "LinLibertine_R",
                                                             "LinLibertine_RB")],
    "ebgaramond": [f"{OT}/ebgaramond/EBGaramond12-{n}.otf" for n in ("Regular", "Bold")],
    "jura": [f"{OT}/jura/Jura-{n}.otf" for n in ("Regular", "Bold")],
    "nanum": [f"{TT}/nanum/{n}.ttf" for n in ("NanumGothic", "NanumGothicBold", "NanumGothicCoding",
                                               "NanumBarunGothic", "NanumSquareR", "NanumSquareB")],
}

# The held-out families: measured on, never trained on.
HELDOUT_BITMAP = {
    "courier": sorted(glob.glob(f"{X11}/75dpi/cour[RB][0-9][0-9].pcf.gz") + glob.glob(f"{X11}/100dpi/cour[RB][0-9][0-9].pcf.gz")),
    "ncenter": sorted(glob.glob(f"{X11}/75dpi/ncen[RB][0-9][0-9].pcf.gz") + glob.glob(f"{X11}/100dpi/ncen[RB][0-9][0-9].pcf.gz")),
    "jmk": sorted(glob.glob(f"{X11}/misc/neep-iso8859-1-*.pcf.gz") + glob.glob(f"{X11}/misc/neep-alt-iso8859-1-*.pcf.gz")
                  + glob.glob(f"{X11}/misc/modd-iso8859-1-*.pcf.gz")),
    "efont": sorted(p for p in glob.glob(f"{X11}/misc/[bfh]1[0246]*.pcf.gz") if not re.search(r"_b?i\.pcf", p)),
}
HELDOUT_SCALABLE = {
    "freesans": [f"{TT}/freefont/{n}.ttf" for n in ("FreeSans", "FreeSansBold", "FreeMono", "FreeMonoBold",
                                                   "FreeSerif", "FreeSerifBold")],
    "cantarell": [f"{OT}/cantarell/Cantarell-{n}.otf" for n in ("Regular", "Bold")],
    "lato": [f"{TT}/lato/Lato-{n}.ttf" for n in ("Regular", "Bold")],
    "roboto": [f"{TT}/roboto/unhinted/RobotoTTF/Roboto-{n}.ttf" for n in ("Regular", "Bold")]
    + [f"{TT}/roboto/unhinted/RobotoCondensed-{n}.ttf" for n in ("Regular", "Bold")],
}

# Anything whose path matches one of these is a held-out design and never trained on.
HELDOUT_PATTERNS = [r"/cour[RBOI]", r"/ncen[RBOI]", r"/neep", r"/modd", r"/[bfh](10|12|14|16|24)(_b|_i|_bi)?\.pcf",
                    r"freefont", r"[Cc]antarell", r"/lato/", r"[Rr]oboto", r"NimbusMono", r"C059",
                    r"texgyre(cursor|schola)"]


def is_heldout_path(path):
    return any(re.search(p, path) for p in HELDOUT_PATTERNS)


def _existing(paths):
    return [p for p in paths if os.path.exists(p)]


def training_families():
    """{family: ([bitmap paths], [scalable paths])} of the fonts that may be trained on."""
    out = {}
    for fam in sorted(set(TRAIN_BITMAP) | set(TRAIN_SCALABLE)):
        bm = _existing(TRAIN_BITMAP.get(fam, []))
        sc = _existing(TRAIN_SCALABLE.get(fam, []))
        for p in bm + sc:
            if is_heldout_path(p):
                raise RuntimeError(f"held-out font in the training list: {p}")
        if bm or sc:
            out[fam] = (bm, sc)
    return out


def heldout_families():
    out = {}
    for fam in sorted(set(HELDOUT_BITMAP) | set(HELDOUT_SCALABLE)):
        bm = _existing(HELDOUT_BITMAP.get(fam, []))
        sc = _existing(HELDOUT_SCALABLE.get(fam, []))
        if bm or sc:
            out[fam] = (bm, sc)
    return out


def load_pcf(path, cache_dir):
    """A PCF strike as a PIL bitmap font, converted once into `cache_dir`."""
    os.makedirs(cache_dir, exist_ok=True)
    base = os.path.join(cache_dir, re.sub(r"[^A-Za-z0-9_.-]", "_", path.strip("/")).replace(".pcf.gz", ""))
    if not os.path.exists(base + ".pil"):
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rb") as fp:
            PcfFontFile(fp, "iso8859-1").save(base)
    return ImageFont.load(base + ".pil")
