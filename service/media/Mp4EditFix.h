// Mp4EditFix: ends the edit lists of an MP4 file that was just written at a
// given length. The muxer ends each track's edit at the end of its last
// frame; a clip that had to keep frames past its window's end (as
// references of frames inside it) needs its edits to stop at that end, so
// that players decode those frames but never show them.
//
// A function of the capture thread that wrote the file, called once the
// muxer has written its trailer.
#ifndef ANDROID_SERVICE_MP4_EDIT_FIX_H
#define ANDROID_SERVICE_MP4_EDIT_FIX_H

#include <stdint.h>

namespace android {

class ClipOutput;

// Reads the movie header that `output` recorded (see
// ClipOutput::recordFrom) and shortens every track's edit list, and the
// track and movie durations with it, to at most `limit` ticks of
// unitNum/unitDen seconds (rounded down to the movie's timescale, so that a
// frame that starts at the limit stays hidden). True when the
// movie header was found and every change was written (none may be
// needed); false leaves the file as the muxer wrote it, which is still
// valid.
bool limitMp4Edits(ClipOutput* output, int64_t limit, int64_t unitNum, int64_t unitDen);

} // namespace android

#endif // ANDROID_SERVICE_MP4_EDIT_FIX_H
