// ClipWriter: copies a time window of a source into an output container
// without re-encoding: MP4 (starting at the keyframe at or before the
// window's start, with an edit list so that it plays from the start
// exactly) or Matroska/WebM (starting at that keyframe). The decoded video
// is exactly the source's frames with presentation times in the window:
// frames at or after its end are held back and written only when a frame
// inside the window that follows them in decoding order may refer to them,
// and the MP4 edit list hides them again. The window is taken in each
// stream's own ticks: its start down to the tick that holds it (the frame on
// screen then), its end up. Audio covers the whole window (for Matroska from
// the keyframe or the window's start, whichever is earlier), with the
// packets before it that a decoder needs: the one straddling the start, two
// before that, and the codec's seek preroll.
//
// One ClipWriter serves one capture, on the thread that runs it. The
// demuxer and the output descriptor belong to the caller and must outlive
// the call; the progress callback runs on that thread with no lock of the
// writer held. cancel() may be called from any thread.
#ifndef ANDROID_SERVICE_CLIP_WRITER_H
#define ANDROID_SERVICE_CLIP_WRITER_H

#include <stdint.h>

#include <atomic>
#include <functional>

#include <media/MediaCaptureTypes.h>

struct AVFormatContext;

namespace android {

struct ClipRequest {
    // The window [startMs, endMs), relative to the start of the source.
    int64_t startMs = 0;
    int64_t endMs = 0;
    int32_t outputFormat = CAPTURE_OUTPUT_FORMAT_AUTO;  // a capture_output_format
    // How long the source lasts from its start, as its description says;
    // -1 to take it from the demuxer.
    int64_t sourceMs = -1;
};

struct ClipResult {
    int32_t error = 0;        // 0, or a capture_error
    // The media library's code behind `error`, or 0; for
    // CAPTURE_ERROR_CONTAINER the source's index of the stream the output
    // container cannot hold (-1 when the muxer did not say which).
    int32_t ffmpegError = 0;
    bool cancelled = false;   // ended early by cancel(); the file is complete up to there
    int64_t videoPackets = 0;  // packets written of the stream the window is cut on
    int64_t heldWritten = 0;   // of them, shown at or after the end (kept as references)
    int64_t windowFrames = 0;  // of them, shown inside the window
    int64_t firstPtsMs = 0;    // the source time where the output starts (the keyframe)
    // What the clip shows, in ms of the source (from its start): from the
    // window's start (MP4) or the earlier of it and the keyframe (Matroska),
    // to the window's end as cut (at the source's end, or where it stopped).
    int64_t shownFromMs = 0;
    int64_t shownToMs = 0;
    bool rotationDropped = false;  // the source's display rotation has no place in the output
};

class ClipWriter {
public:
    // Called with the per mille of the window written so far, 0..1000,
    // at least every 2 % and once with 1000 when the file is finished.
    using Progress = std::function<void(int perMille)>;

    ClipWriter() = default;
    ClipWriter(const ClipWriter&) = delete;
    ClipWriter& operator=(const ClipWriter&) = delete;

    // The output container for `request` over `source`: MP4, Matroska, or
    // WebM when every copied stream fits it. Null when none can hold the
    // source's streams.
    static const char* containerName(const AVFormatContext* source, int32_t outputFormat);

    // Whether the container that `request` gives needs a seekable output.
    static bool needsSeek(const AVFormatContext* source, int32_t outputFormat);

    // Writes the window of `source` (a demuxer whose streams were found and
    // that has not been read since; it is seeked and read) into `outFd`. A window that is empty or starts
    // at or after the end of the source, or holds no packet, is
    // CAPTURE_ERROR_OUT_OF_RANGE; an output that cannot be written (or
    // sought, for MP4) CAPTURE_ERROR_OUTPUT; a stream the chosen container
    // cannot hold CAPTURE_ERROR_CONTAINER (with that stream's index);
    // packets the muxer refuses, or a source without a keyframe to start
    // from, CAPTURE_ERROR_NOT_MEDIA: the source's bytes are at fault, not
    // the window nor the service. On an error the output is cut back to
    // nothing; on success or cancellation it is a finished, valid file.
    ClipResult write(AVFormatContext* source, int outFd, const ClipRequest& request,
                     const Progress& progress);

    // Ends a write in progress early: it stops reading, finishes the file
    // with what it wrote, and returns with `cancelled` set.
    void cancel() { mCancelled = true; }

private:
    std::atomic<bool> mCancelled{false};
};

} // namespace android

#endif // ANDROID_SERVICE_CLIP_WRITER_H
