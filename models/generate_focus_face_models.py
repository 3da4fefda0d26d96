#!/usr/bin/python3
"""Writes the analysis model folder FocusFace and the digests the library checks.

The three models are not trained networks. The focus and defocus models are
hand-weighted ONNX graphs that measure local sharpness as the energy of a 3x3
Laplacian of luma; the face model is a description of a native operator that
runs an OpenCV Haar cascade and writes its detections as the four box heads the
library decodes. Every file is written deterministically, so running this
script again must reproduce the committed files byte for byte (a test does).

Outputs (paths relative to the repository unless given):
  models/FocusFace/focus/model.onnx                  AF model (af_logits, defocus)
  models/FocusFace/focus-defocus-q2048/model.onnx    defocus model (defocus)
  models/FocusFace/m4-face/normalization.f16         face input table, 3 x 256 FP16
  models/FocusFace/m4-face/ranged9/model.native.json face operator description
  bridge/native/model_runtime/shipped_model_digests.h the digests compiled in

The two face cascades themselves come from Debian's opencv-data package and
are copied into the model folder by the build (cmake/ZorvikModels.cmake),
which checks each against its digest here; their bytes are part of the face
model's source digest, so they are read here too.

--bad-variants DIR writes models that break one rule of the contract each,
for the contract tests; see BAD_VARIANTS.
"""

import argparse
import hashlib
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(REPOSITORY, "models", "FocusFace")
DEFAULT_HEADER = os.path.join(
    REPOSITORY, "bridge", "native", "model_runtime", "shipped_model_digests.h")
CASCADE_NAME = "haarcascade_frontalface_alt2.xml"
DEFAULT_CASCADE = "/usr/share/opencv4/haarcascades/" + CASCADE_NAME
VERIFIER_NAME = "lbpcascade_frontalface_improved.xml"
DEFAULT_VERIFIER = "/usr/share/opencv4/lbpcascades/" + VERIFIER_NAME

# Interface versions the library checks; the implementation key is shown by
# diagnostics only, so nothing claims to be a trained network.
FOCUS_ARCHITECTURE = "focus-split-v1"
FOCUS_PROTOCOL = "normalized-fp16 from exact fp32 RGB8/255-mean/std; no exposure/WB"
FOCUS_IMPLEMENTATION = "classical-laplacian-energy-v1"
FACE_ARCHITECTURE = "m4-face-half-box-vote-v1"
FACE_PROTOCOL = "rgb8-fp32-div255-half-sub-half-div-half-lut"
FACE_IMPLEMENTATION = "cascade-frontalface-v1"
FACE_OPERATOR = "cascade-face-heads-v1"

# ImageNet statistics: the packer normalises each channel as (v/255 - mean)/std.
MEAN = "0.485,0.456,0.406"
STD = "0.229,0.224,0.225"

# Luma in byte units from the normalised input: the library's preview luma
# weights (54, 183, 19) / 256, scaled by 255.
LUMA_WEIGHTS = (54.0 / 256.0, 183.0 / 256.0, 19.0 / 256.0)

# Energies are squared Laplacians of byte-valued luma; 1 keeps the logarithm
# finite on flat areas.
ENERGY_FLOOR = 1.0
# Defocus logit = DEFOCUS_GAIN * (ln(DEFOCUS_THRESHOLD) - ln(energy + floor)):
# an area whose mean energy is the threshold is even odds, sharper areas go
# negative (in focus), flatter areas positive (out of focus).
DEFOCUS_THRESHOLD = 16.0
DEFOCUS_GAIN = 1.5
# AF logit = ln(energy + floor): the softmax over the window is proportional
# to the energy of each 4 x 4 cell.
AF_GAIN = 1.0

# FP16 range: outputs are rounded to FP16 by the engines, so the graphs clip.
FP16_MAX = 65504.0

def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def floats(values):
    return [float(np.float32(v)) for v in values.split(",")]


def focus_graph(outputs=("af_logits", "defocus"), input_shape=(1, 3, 512, 512),
                af_shape=(1, 128, 128), af_pool=4):
    mean = floats(MEAN)
    std = floats(STD)
    luma_w = np.array([LUMA_WEIGHTS[c] * 255.0 * std[c] for c in range(3)],
                      dtype=np.float32).reshape(1, 3, 1, 1)
    luma_b = np.array([sum(LUMA_WEIGHTS[c] * 255.0 * mean[c] for c in range(3))],
                      dtype=np.float32)
    laplacian = np.array([[0, 1, 0], [1, -4, 1], [0, 1, 0]],
                         dtype=np.float32).reshape(1, 1, 3, 3)

    def scalar(name, value):
        return numpy_helper.from_array(np.array([value], dtype=np.float32), name)

    nodes = [
        helper.make_node("Conv", ["rgb", "luma_weight", "luma_bias"], ["luma"],
                         name="luma", kernel_shape=[1, 1]),
        # The Laplacian only where all nine taps lie inside the window; the
        # one-pixel frame around it gets zero energy. Any padding of luma
        # would invent a neighbour there, and the Laplacian of an invented
        # neighbour is a gradient: on a defocused photo, whose real energy is
        # low everywhere, that frame would be the strongest "detail" and pull
        # the focus point onto the border.
        helper.make_node("Conv", ["luma", "laplacian_weight"], ["laplacian"],
                         name="laplacian", kernel_shape=[3, 3]),
        helper.make_node("Mul", ["laplacian", "laplacian"], ["inner_energy"],
                         name="inner_energy"),
        helper.make_node("Pad", ["inner_energy"], ["energy"], name="energy",
                         mode="constant", value=0.0, pads=[0, 0, 1, 1, 0, 0, 1, 1]),
    ]
    initializers = [
        numpy_helper.from_array(luma_w, "luma_weight"),
        numpy_helper.from_array(luma_b, "luma_bias"),
        numpy_helper.from_array(laplacian, "laplacian_weight"),
        scalar("energy_floor", ENERGY_FLOOR),
    ]
    graph_outputs = []
    if "af_logits" in outputs:
        nodes += [
            helper.make_node("AveragePool", ["energy"], ["af_energy"], name="af_energy",
                             kernel_shape=[af_pool, af_pool], strides=[af_pool, af_pool]),
            helper.make_node("Add", ["af_energy", "energy_floor"], ["af_floored"],
                             name="af_floored"),
            helper.make_node("Log", ["af_floored"], ["af_log"], name="af_log"),
            helper.make_node("Mul", ["af_log", "af_gain"], ["af_scaled"], name="af_scaled"),
            helper.make_node("Clip", ["af_scaled"], ["af_clipped"], name="af_clipped",
                             min=-FP16_MAX, max=FP16_MAX),
            helper.make_node("Reshape", ["af_clipped", "af_shape"], ["af_logits"],
                             name="af_logits"),
        ]
        initializers += [
            scalar("af_gain", AF_GAIN),
            numpy_helper.from_array(np.array([-1, af_shape[1], af_shape[2]], dtype=np.int64),
                                    "af_shape"),
        ]
        graph_outputs.append(helper.make_tensor_value_info(
            "af_logits", TensorProto.FLOAT, list(af_shape)))
    if "defocus" in outputs:
        nodes += [
            helper.make_node("AveragePool", ["energy"], ["defocus_energy"],
                             name="defocus_energy", kernel_shape=[2, 2], strides=[2, 2]),
            helper.make_node("Add", ["defocus_energy", "energy_floor"], ["defocus_floored"],
                             name="defocus_floored"),
            helper.make_node("Log", ["defocus_floored"], ["defocus_log"], name="defocus_log"),
            helper.make_node("Mul", ["defocus_log", "defocus_gain"], ["defocus_scaled"],
                             name="defocus_scaled"),
            helper.make_node("Add", ["defocus_scaled", "defocus_bias"], ["defocus_raw"],
                             name="defocus_raw"),
            helper.make_node("Clip", ["defocus_raw"], ["defocus_clipped"],
                             name="defocus_clipped", min=-FP16_MAX, max=FP16_MAX),
            helper.make_node("Reshape", ["defocus_clipped", "defocus_shape"], ["defocus"],
                             name="defocus"),
        ]
        initializers += [
            scalar("defocus_gain", -DEFOCUS_GAIN),
            scalar("defocus_bias", DEFOCUS_GAIN * float(np.log(DEFOCUS_THRESHOLD))),
            numpy_helper.from_array(np.array([-1, 256, 256], dtype=np.int64), "defocus_shape"),
        ]
        graph_outputs.append(helper.make_tensor_value_info(
            "defocus", TensorProto.FLOAT, [1, 256, 256]))
    inputs = [helper.make_tensor_value_info("rgb", TensorProto.FLOAT, list(input_shape))]
    return helper.make_graph(nodes, "laplacian_energy_focus", inputs, graph_outputs,
                             initializers)


def focus_model(graph, recipe, metadata_changes=None):
    metadata = {
        "source_sha256": sha256_hex(graph.SerializeToString()),
        "recipe_sha256": recipe,
        "architecture": FOCUS_ARCHITECTURE,
        "input_protocol": FOCUS_PROTOCOL,
        "implementation": FOCUS_IMPLEMENTATION,
        "normalization_mean": MEAN,
        "normalization_std": STD,
        "fp16_tensors_as_fp32": ",".join(
            [v.name for v in graph.input] + [v.name for v in graph.output]),
    }
    for key, value in (metadata_changes or {}).items():
        if value is None:
            metadata.pop(key, None)
        else:
            metadata[key] = value
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 10)],
                              producer_name="zorvik-model-generator", producer_version="1")
    model.ir_version = 5
    model.model_version = 1
    helper.set_model_props(model, metadata)
    onnx.checker.check_model(model)
    return model


def normalization_table():
    # Entry v of each channel: FP16(((v / 255) - 0.5) / 0.5) in float32, ties to
    # even; the three channels share the table.
    values = np.arange(256, dtype=np.float32)
    half = np.float32(0.5)
    channel = (((values / np.float32(255.0)) - half) / half).astype(np.float16)
    return np.concatenate([channel, channel, channel]).astype("<f2").tobytes()


# The Haar cascade proposes faces from 22 canvas pixels up (its 20-pixel
# window on the whole canvas, whose long side is about 1,250 pixels: faces of
# about 2 % of a photo's long side, 3 % of the width of an upright 2:3 photo)
# with a low neighbour threshold; the LBP cascade then checks each proposal
# at a side of 90 pixels, and its agreeing raw detections give the score:
# half at 8, so that true faces (20 and more even at the smallest sizes)
# score near 1 and face-like textures (at most a few) near 0. No histogram
# equalisation: see bridge/native/model_runtime/cascade_face_operator.h.
FACE_PARAMETERS = {
    "cascade": CASCADE_NAME,
    "detection_scale": "1",
    "equalize_histogram": "0",
    "input_mean": "0.5",
    "input_std": "0.5",
    "min_neighbors": "2",
    "min_size": "22",
    "scale_factor": "1.1",
    "score_midpoint": "8",
    "score_scale": "2",
    "stride_limits": "64,128,256",
    "verifier_cascade": VERIFIER_NAME,
    "verify_side": "90",
}


def canonical_parameter_text(operator, parameters):
    lines = ["operator=" + operator]
    lines += [key + "=" + parameters[key] for key in sorted(parameters)]
    return ("\n".join(lines) + "\n").encode("utf-8")


def face_description(cascade_bytes, verifier_bytes, recipe, table):
    canvases = [[800, 1280], [832, 1248], [896, 1152], [960, 1088], [1024, 1024],
                [1088, 960], [1152, 896], [1248, 832], [1280, 800]]
    source = sha256_hex(canonical_parameter_text(FACE_OPERATOR, FACE_PARAMETERS)
                        + cascade_bytes + verifier_bytes)
    return {
        "format": "zorvik-native-model",
        "format_version": 1,
        "operator": FACE_OPERATOR,
        "parameters": FACE_PARAMETERS,
        "metadata": {
            "source_sha256": source,
            "recipe_sha256": recipe,
            "normalization_sha256": sha256_hex(table),
            "architecture": FACE_ARCHITECTURE,
            "input_protocol": FACE_PROTOCOL,
            "implementation": FACE_IMPLEMENTATION,
            "canvas": "ranged9",
            "canvases": json.dumps(canvases, separators=(",", ":")),
        },
        "inputs": [{
            "name": "rgb",
            "type": "float16",
            "shape": [1, 3, 832, 1248],
            "shape_ranges": [[1, 1], [3, 3], [800, 1280], [800, 1280]],
        }],
        "outputs": [{"name": "p" + str(s), "type": "float16", "shape": [1, 5, -1, -1]}
                    for s in (4, 8, 16, 32)],
    }


def json_text(value):
    return (json.dumps(value, indent=2, sort_keys=True) + "\n").encode("utf-8")


def header_text(digests):
    lines = [
        "// Generated by models/generate_focus_face_models.py together with the files",
        "// of models/FocusFace; run the script again instead of editing this file.",
        "#pragma once",
        "",
        "// SHA-256 digests of the shipped analysis models, as the engines require them:",
        "// the graph bytes of each ONNX model, the face operator's canonical parameter",
        "// text followed by its two cascade files, the generator script (the recipe), the",
        "// face normalisation table and each cascade file alone (the build checks the",
        "// cascades it copies into the model folder against them).",
        "namespace zorvik::modelrt::shipped {",
        "",
    ]
    for name, value in digests:
        lines += ["inline constexpr char " + name + "[] =", '    "' + value + '";']
    lines += ["", "} // namespace zorvik::modelrt::shipped", ""]
    return "\n".join(lines).encode("utf-8")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


# name: (model file, how it is made). Each breaks exactly one rule; graphs that
# change carry their own consistent source digest, so that only the rule named
# fails once a test trusts that digest.
def bad_variants(recipe):
    af = focus_graph()
    defocus = focus_graph(outputs=("defocus",))
    digest = sha256_hex(af.SerializeToString())
    typo = ("0" if digest[0] != "0" else "1") + digest[1:]
    std_last_bit = np.float32(0.225)
    std_last_bit = np.nextafter(std_last_bit, np.float32(1.0), dtype=np.float32)
    return {
        "af-missing-architecture": focus_model(af, recipe, {"architecture": None}),
        "af-wrong-architecture": focus_model(af, recipe, {"architecture": "focus-split-v2"}),
        "af-source-digest-typo": focus_model(af, recipe, {"source_sha256": typo}),
        "af-missing-input-protocol": focus_model(af, recipe, {"input_protocol": None}),
        "af-input-shape": focus_model(focus_graph(input_shape=(1, 3, 256, 1024)), recipe),
        "af-input-type": focus_model(af, recipe, {"fp16_tensors_as_fp32": "af_logits,defocus"}),
        "af-missing-af-output": focus_model(defocus, recipe),
        "af-output-shape": focus_model(focus_graph(af_shape=(1, 64, 64), af_pool=8), recipe),
        "af-output-type": focus_model(af, recipe, {"fp16_tensors_as_fp32": "rgb,defocus"}),
        "af-missing-normalization": focus_model(af, recipe, {"normalization_std": None}),
        "defocus-std-last-bit": focus_model(
            defocus, recipe,
            {"normalization_std": "0.229,0.224," + repr(float(std_last_bit))}),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    parser.add_argument("--header", default=DEFAULT_HEADER)
    parser.add_argument("--cascade", default=DEFAULT_CASCADE)
    parser.add_argument("--verifier", default=DEFAULT_VERIFIER)
    parser.add_argument("--bad-variants", metavar="DIR")
    arguments = parser.parse_args()

    with open(os.path.abspath(__file__), "rb") as script:
        recipe = sha256_hex(script.read())
    with open(arguments.cascade, "rb") as cascade:
        cascade_bytes = cascade.read()
    with open(arguments.verifier, "rb") as verifier:
        verifier_bytes = verifier.read()

    if arguments.bad_variants:
        for name, model in bad_variants(recipe).items():
            write(os.path.join(arguments.bad_variants, name, "model.onnx"),
                  model.SerializeToString())
        return 0

    af = focus_graph()
    defocus = focus_graph(outputs=("defocus",))
    table = normalization_table()
    face = face_description(cascade_bytes, verifier_bytes, recipe, table)
    out = arguments.output
    write(os.path.join(out, "focus", "model.onnx"), focus_model(af, recipe).SerializeToString())
    write(os.path.join(out, "focus-defocus-q2048", "model.onnx"),
          focus_model(defocus, recipe).SerializeToString())
    write(os.path.join(out, "m4-face", "normalization.f16"), table)
    write(os.path.join(out, "m4-face", "ranged9", "model.native.json"), json_text(face))
    write(arguments.header, header_text([
        ("kFocusSourceSha256", sha256_hex(af.SerializeToString())),
        ("kDefocusSourceSha256", sha256_hex(defocus.SerializeToString())),
        ("kFaceSourceSha256", face["metadata"]["source_sha256"]),
        ("kRecipeSha256", recipe),
        ("kFaceNormalizationSha256", sha256_hex(table)),
        ("kFaceCascadeSha256", sha256_hex(cascade_bytes)),
        ("kFaceVerifierCascadeSha256", sha256_hex(verifier_bytes)),
    ]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
