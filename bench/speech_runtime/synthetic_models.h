#pragma once

#include <filesystem>
#include <string>

namespace sonvexa::runtime::bench {

struct EncoderShape {
  int layers = 24;
  int width = 1024;
  int heads = 8;
  int feedForward = 4096;
  int depthwiseKernel = 9;
  int subsamplingChannels = 256;
  int melBins = 80;
  int melFrames = 1000;      // 10 s at a 10 ms hop
  bool int8Weights = false;  // weights stored int8 with per-channel scales instead of fp16
  bool lut4Weights = false;  // weights stored as 4-bit indices into fp16 palettes of 16 rows each
};

// Writes a FastConformer-shaped encoder bundle with random weights (8x subsampling by three
// stride-2 convolutions, then conformer layers with relative positional attention) and returns
// its parameter count. Input "audio_signal" [1, mel, frames] fp32, output "encoder" [1, width, T].
long long writeSyntheticEncoder(const std::filesystem::path& folder, const EncoderShape& shape);

// Two stacked LSTM layers of `hidden` units, one step: inputs "x" [1, 1, hidden], "h0"/"c0"
// [2, 1, hidden] in a stacked layout; outputs "y", "h", "c".
void writeLstmDecoder(const std::filesystem::path& folder, int hidden);

// Joint step: relu(enc + dec) through a linear layer to `vocabulary` logits and the best index.
void writeJoint(const std::filesystem::path& folder, int hidden, int vocabulary);

// The fused transducer step fed with the projected encoder frame: token embedding, two LSTM
// layers, a projection of the prediction output added to "encoder_proj", relu, and a linear layer
// to `vocabulary` logits. Inputs "token" [1, 1] int32, "token_length" [1] int32, "h_in"/"c_in"
// [2, 1, hidden], "encoder_proj" [1, 1, hidden]; outputs "logits" [1, 1, 1, vocabulary], "h_out",
// "c_out". The matrices are fp16 as the hub ships them, or int8 with a scale per row (as an int8
// export stores them): all of them, or only the projection's and the joint's while the LSTM
// stays fp16; the embedding table stays fp32.
enum class StepWeights { Fp16, Int8, Int8Joint };
void writeFusedNoEncProjStep(const std::filesystem::path& folder, int hidden, int vocabulary,
                             StepWeights weights = StepWeights::Fp16);

// The prediction and joint steps as a converter writes a 0.6B transducer's with fp32 weights of
// the real size: a token embedding (`vocabulary` x `hidden`) and two LSTM layers (47 MB at 640 and
// 8198; inputs "targets" [1, 1] int32, "h_in"/"c_in" [2, 1, hidden]; outputs "y1", "h_out",
// "c_out"), and a joint that projects the encoder's frame ("enc" [1, encoderWidth]) and the
// prediction ("dec" [1, hidden]) itself before relu and the linear layer to the logits (25 MB at
// 1024, 640 and 8198; outputs "logits" and "best"). Together they are more than the L3 holds.
void writeConverterPrediction(const std::filesystem::path& folder, int hidden, int vocabulary);
void writeConverterJoint(const std::filesystem::path& folder, int encoderWidth, int hidden, int vocabulary);

// A vocoder's upsampling layer: leaky relu, then a transposed convolution of `kernel` taps and
// stride `stride` from `channelsIn` to `channelsOut` channels with fp16 weights and a bias, padded
// as HiFi-GAN pads it ((kernel - stride) / 2 each side) so `frames` become frames·stride. Input
// "x" [1, channelsIn, frames], output "y" [1, channelsOut, frames·stride].
void writeUpsampler(const std::filesystem::path& folder, int channelsIn, int channelsOut, int kernel, int stride,
                    int frames);

// A beat tracker's size and shape (about 27,000 fp32 parameters, 110 KB): a 3-tap convolution from
// 81 spectrogram bins to 20 channels, then `blocks` residual blocks of a 5-tap convolution over 20
// channels with dilations 1, 2, 4, … and relu, then a pointwise convolution to 2 sigmoid
// activations per frame. Input "spec" [1, 81, frames], output "activations" [1, 2, frames].
void writeBeatTracker(const std::filesystem::path& folder, int frames, int blocks = 11);

// One add of two [1, 4] arrays: the smallest useful model.
void writeTinyModel(const std::filesystem::path& folder);

// Peak and present resident memory of this process in bytes (from the kernel's accounting);
// -1 where /proc does not say.
long long peakResidentBytes();
long long residentBytes();

}  // namespace sonvexa::runtime::bench
