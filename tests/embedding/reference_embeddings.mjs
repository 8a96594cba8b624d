// Reference embeddings from ONNX Runtime (one thread), framed the way Zelvo frames its sound: a lead-in
// of 352 zeros, the mel network on each 1632-sample block every 1280 samples (8 frames, x / 10 + 2),
// and the embedding network on every 76 frames ending at a block's end.
//   node reference_embeddings.mjs MODEL_DIR IN.f32 OUT.f32   (float32 little-endian; out: 96 per embedding)
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const require = createRequire(import.meta.url);
const ort = require(process.env.ZELVO_ONNXRUNTIME_NODE ?? "onnxruntime-node");

const [modelDir, inputPath, outputPath] = process.argv.slice(2);
if (!outputPath) {
  console.error("usage: reference_embeddings.mjs MODEL_DIR IN.f32 OUT.f32");
  process.exit(2);
}
const options = { intraOpNumThreads: 1, interOpNumThreads: 1, executionMode: "sequential" };
const mel = await ort.InferenceSession.create(path.join(modelDir, "melspectrogram.onnx"), options);
const embedding = await ort.InferenceSession.create(path.join(modelDir, "embedding_model.onnx"), options);

const bytes = readFileSync(inputPath);
const input = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
const leadIn = 352, block = 1632, hop = 1280, bands = 32, window = 76, perBlock = 8;
const samples = new Float32Array(leadIn + input.length);
samples.set(input, leadIn);

const started = process.cpuUsage();
const frames = [];
for (let start = 0; start + block <= samples.length; start += hop) {
  const tensor = new ort.Tensor("float32", samples.slice(start, start + block), [1, block]);
  const out = (await mel.run({ [mel.inputNames[0]]: tensor }))[mel.outputNames[0]];
  if (out.dims.join() !== [1, 1, perBlock, bands].join()) throw new Error(`mel output ${out.dims}`);
  for (let f = 0; f < perBlock; ++f) {
    frames.push(Float32Array.from(out.data.subarray(f * bands, (f + 1) * bands), (x) => x / 10 + 2));
  }
}
const results = [];
for (let end = perBlock; end <= frames.length; end += perBlock) {
  if (end < window) continue;
  const data = new Float32Array(window * bands);
  for (let f = 0; f < window; ++f) data.set(frames[end - window + f], f * bands);
  const tensor = new ort.Tensor("float32", data, [1, window, bands, 1]);
  const out = (await embedding.run({ [embedding.inputNames[0]]: tensor }))[embedding.outputNames[0]];
  results.push(...out.data);
}
writeFileSync(outputPath, Buffer.from(Float32Array.from(results).buffer));
if (process.env.ZELVO_REFERENCE_TIMING) {
  const used = process.cpuUsage(started);
  console.error(JSON.stringify({ cpuSeconds: (used.user + used.system) / 1e6, audioSeconds: input.length / 16000 }));
}
