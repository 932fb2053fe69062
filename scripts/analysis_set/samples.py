"""Drum kits: an instrument is found by its name in drumkit.xml, its samples
converted by sox and kept per rate in a cache folder."""

import os
import re
import subprocess
import xml.etree.ElementTree as ET

from .pcm import audioop
from .settings import HEADROOM, KIT_FOLDER

ROLE_PATTERNS = [
    ("kick", r"kick|bass ?drum|bassdrum|^c3 "),
    ("snare", r"snare(?! roll)(?!.*rim)"),
    ("rim", r"rim|stick"),
    ("clap", r"clap"),
    ("hatClosed", r"(closed|hat closed|hi-hat closed|hat 1 cl|hat cl|closed hh)"),
    ("hatPedal", r"pedal|hat 1 pd"),
    ("hatOpen", r"(open|hat op|opened|hat 1 op)"),
    ("crash", r"crash|cymbal(?!.*2)|china"),
    ("ride", r"ride(?!.*bell)"),
    ("tomLow", r"(tom low|floor tom|tom floor|low tom|tom 2|tom low)"),
    ("tomMid", r"(tom mid|tom 1|middle tom|mid)"),
    ("tomHigh", r"(tom hi|high tom|tom high|tomhi)"),
    ("shaker", r"shaker|maraca"),
]

FALLBACK = {
    "clap": "snare", "rim": "snare", "hatPedal": "hatClosed", "hatOpen": "hatClosed",
    "crash": "hatOpen", "ride": "hatClosed", "tomLow": "snare", "tomMid": "tomLow",
    "tomHigh": "tomMid", "shaker": "hatClosed",
}

ROLE_PEAK = {
    "kick": 1.0, "snare": 0.75, "clap": 0.65, "rim": 0.45, "hatClosed": 0.32, "hatPedal": 0.25,
    "hatOpen": 0.32, "crash": 0.45, "ride": 0.3, "tomLow": 0.65, "tomMid": 0.6, "tomHigh": 0.55,
    "shaker": 0.22,
}

ROLE_LENGTH = {  # seconds kept of a sample: long tails only cost time
    "kick": 0.8, "snare": 0.8, "clap": 0.8, "rim": 0.4, "hatClosed": 0.35, "hatPedal": 0.35,
    "hatOpen": 1.2, "crash": 3.0, "ride": 1.5, "tomLow": 1.0, "tomMid": 1.0, "tomHigh": 1.0,
    "shaker": 0.3,
}

ELECTRONIC_KITS = ["TR808EmulationKit", "ElectricEmpireKit", "HardElectro1"]
ACOUSTIC_KITS = ["GMRockKit", "The Black Pearl 1.0", "ForzeeStereo", "BJA_Pacific", "ColomboAcousticDrumkit",
                 "Millo_MultiLayered2"]
BREAK_KITS = ["VariBreaks", "Audiophob", "Millo-Drums_v.1", "rumpf_kit_z01_h2"]


def kit_layers(kit):
    """role -> list of (min velocity, max velocity, gain, file) of one kit."""
    path = os.path.join(KIT_FOLDER, kit, "drumkit.xml")
    root = ET.parse(path).getroot()
    ns = root.tag.split("}")[0] + "}" if root.tag.startswith("{") else ""
    found = {}
    for ins in root.iter(ns + "instrument"):
        name_node = ins.find(ns + "name")
        name = (name_node.text or "").strip().lower() if name_node is not None else ""
        layers = []
        for layer in ins.iter(ns + "layer"):
            f = layer.find(ns + "filename")
            if f is None or not f.text:
                continue
            lo = float(layer.findtext(ns + "min", "0"))
            hi = float(layer.findtext(ns + "max", "1"))
            gain = float(layer.findtext(ns + "gain", "1"))
            layers.append((lo, hi, gain, os.path.join(KIT_FOLDER, kit, f.text)))
        if not layers:
            f = ins.find(ns + "filename")
            if f is not None and f.text:
                layers.append((0.0, 1.0, 1.0, os.path.join(KIT_FOLDER, kit, f.text)))
        layers = [l for l in layers if os.path.exists(l[3])]
        if not layers:
            continue
        for role, pattern in ROLE_PATTERNS:
            if role in found:
                continue
            if role == "kick" and "kick" in name and kit == "ElectricEmpireKit" and "hard" not in name and "power" not in name:
                continue  # its loudest kicks suit dance music
            if re.search(pattern, name):
                if role.startswith("tom") and "tom" not in name and kit != "rumpf_kit_z01_h2":
                    continue
                if role == "snare" and ("rim" in name or "roll" in name):
                    continue
                found[role] = layers
                break
    return found


class SampleBank:
    """Kit samples converted by sox to raw 32-bit stereo at one rate, with
    their peaks set per role (kits differ widely in level)."""

    def __init__(self, cache_folder, rate):
        self.cache = cache_folder
        self.rate = rate
        self.samples = {}
        self.kits = {}

    def layers(self, kit):
        if kit not in self.kits:
            self.kits[kit] = kit_layers(kit)
        return self.kits[kit]

    def load(self, file, role):
        key = (file, role)
        if key in self.samples:
            return self.samples[key]
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", os.path.relpath(file, KIT_FOLDER))
        raw = os.path.join(self.cache, "%s-%d.raw" % (safe, self.rate))
        if not os.path.exists(raw):
            tmp = raw + ".part"
            subprocess.run(["sox", "-q", "-G", file, "-t", "raw", "-r", str(self.rate), "-c", "2", "-b", "32",
                            "-e", "signed-integer", "-L", tmp], check=True)
            os.replace(tmp, raw)
        with open(raw, "rb") as f:
            data = f.read()
        data = data[: int(ROLE_LENGTH[role] * self.rate) * 8]
        # Fade the cut end over 10 ms.
        fade = min(len(data) // 8, int(0.01 * self.rate))
        if fade > 0 and len(data) // 8 >= int(ROLE_LENGTH[role] * self.rate):
            head, tail = data[: len(data) - fade * 8], bytearray(data[len(data) - fade * 8:])
            for i in range(fade):
                g = 1.0 - (i + 1) / fade
                tail[i * 8: i * 8 + 8] = audioop.mul(bytes(tail[i * 8: i * 8 + 8]), 4, g)
            data = head + bytes(tail)
        peak = audioop.max(data, 4) if data else 0
        if peak > 0:
            data = audioop.mul(data, 4, ROLE_PEAK[role] * HEADROOM * 2147483647.0 / peak)
        self.samples[key] = data
        return data

    def hit(self, kit, role, velocity):
        layers = self.layers(kit)
        r = role
        while r not in layers:
            r = FALLBACK.get(r)
            if r is None:
                return None, 0.0
        v = velocity / 127.0
        chosen = None
        for lo, hi, gain, file in layers[r]:
            if lo <= v <= hi:
                chosen = (gain, file)
        if chosen is None:
            chosen = (layers[r][-1][2], layers[r][-1][3])
        data = self.load(chosen[1], r)
        # Multi-layer kits carry velocity in their layers; scale a little anyway.
        level = (0.35 + 0.65 * v) if len(layers[r]) > 1 else v ** 1.3
        if r != role:
            level *= 0.6
        return data, level
