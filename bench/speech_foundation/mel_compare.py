#!/usr/bin/python3
"""The log-mel features of speech_foundation_bench's BM_MelTransposedOneHour (one hour of the same
two tones at 16 kHz, 128 Slaney bands, 512-point transform, 400-sample Hann window, hop 160,
pre-emphasis 0.97, centre padding, log of energy + 2^-24) computed with numpy and scipy in
float32 on one thread, as such a front end is commonly written: frames as strided views, a
batched real FFT, the power, one product with the filterbank and the log, a block of frames at
a time. Prints the processor seconds it took; mel_compare.sh alternates it with ours.

usage: mel_compare.py [seconds of audio]   (Debian: python3-numpy, python3-scipy)
"""
import os
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import scipy.fft  # noqa: E402

RATE, MELS, NFFT, WIN, HOP, PREEMPH, FLOOR = 16000, 128, 512, 400, 160, 0.97, 2.0 ** -24


def slaney_filterbank():
    f_sp, min_log_hz = 200.0 / 3, 1000.0
    min_log_mel, logstep = min_log_hz / f_sp, np.log(6.4) / 27.0

    def to_mel(hz):
        return np.where(hz >= min_log_hz, min_log_mel + np.log(np.maximum(hz, 1e-10) / min_log_hz) / logstep, hz / f_sp)

    def to_hz(mel):
        return np.where(mel >= min_log_mel, min_log_hz * np.exp(logstep * (mel - min_log_mel)), f_sp * mel)

    edges = to_hz(np.linspace(to_mel(np.array(0.0)), to_mel(np.array(RATE / 2)), MELS + 2))
    freqs = np.arange(NFFT // 2 + 1) * RATE / NFFT
    lower = (freqs[None, :] - edges[:-2, None]) / (edges[1:-1, None] - edges[:-2, None])
    upper = (edges[2:, None] - freqs[None, :]) / (edges[2:, None] - edges[1:-1, None])
    bank = np.maximum(0, np.minimum(lower, upper)) * (2.0 / (edges[2:] - edges[:-2]))[:, None]
    return bank.astype(np.float32)


def features(audio, bank, window, block=8192):
    x = np.concatenate([audio[:1], audio[1:] - PREEMPH * audio[:-1]]).astype(np.float32)
    x = np.pad(x, (NFFT // 2, NFFT // 2))
    frames = (len(x) - WIN) // HOP + 1
    offset = (NFFT - WIN) // 2
    view = np.lib.stride_tricks.as_strided(x[offset:], shape=(frames, WIN), strides=(HOP * 4, 4), writeable=False)
    out = np.empty((frames, MELS), np.float32)
    bank_t = np.ascontiguousarray(bank.T)
    for t in range(0, frames, block):
        spectrum = scipy.fft.rfft(view[t:t + block] * window, n=NFFT, axis=1)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        np.log(power @ bank_t + np.float32(FLOOR), out=out[t:t + block])
    return out


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 3600
    i = np.arange(RATE * seconds, dtype=np.float64)
    audio = (0.3 * np.sin(2 * np.pi * 440.0 * i / RATE) + 0.1 * np.sin(2 * np.pi * 3100.0 * i / RATE)).astype(np.float32)
    bank = slaney_filterbank()
    window = (0.5 * (1 - np.cos(2 * np.pi * np.arange(WIN) / (WIN - 1)))).astype(np.float32)
    features(audio[:RATE], bank, window)  # warm up
    start = time.process_time()
    out = features(audio, bank, window)
    seconds_cpu = time.process_time() - start
    print(f"numpy_scipy_cpu_s {seconds_cpu:.3f} frames {out.shape[0]} rtfx {seconds / seconds_cpu:.0f}")


if __name__ == "__main__":
    main()
