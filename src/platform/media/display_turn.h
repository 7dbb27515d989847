#pragma once

struct AVStream;

namespace dorvu::media {

// How far a track's pictures are turned clockwise to stand as the film is watched (0, 90, 180 or
// 270): a phone stores a portrait film as landscape pictures with a turn to show them by.
int clockwiseTurn(const AVStream* stream);

}  // namespace dorvu::media
