#!/bin/sh
# Makes the elementary streams the tests convert and export: H.264
# (Baseline, High and the shapes below), H.265 and AAC/ADTS, from ffmpeg's
# lavfi sources, without B-frames but for the open-GOP stream. Usage:
# make_streams.sh OUTDIR. Files that exist are kept.
set -eu
out=$1
mkdir -p "$out"
ff="ffmpeg -hide_banner -loglevel error -y"
video="testsrc2=size=320x240:rate=25"
make() { [ -s "$out/$1" ] || { shift; $ff "$@"; }; }

# 4 s, a key frame every 25 frames (1 s GOPs). Scene-cut detection stays off:
# where it would put extra key frames depends on the number of encoder threads.
make h264_baseline.h264 -f lavfi -i "$video:duration=4" -c:v libx264 -profile:v baseline \
    -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -pix_fmt yuv420p -f h264 "$out/h264_baseline.h264"
make h264_high.h264 -f lavfi -i "$video:duration=4" -c:v libx264 -profile:v high \
    -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -pix_fmt yuv420p -f h264 "$out/h264_high.h264"
make h265.h265 -f lavfi -i "$video:duration=4" -c:v libx265 -x265-params \
    "keyint=25:min-keyint=25:scenecut=0:bframes=0:log-level=error" -pix_fmt yuv420p \
    -f hevc "$out/h265.h265"
# 4 s in 2 s GOPs, as cameras keep longer GOPs: a range can start and end
# inside one.
make h264_gop2s.h264 -f lavfi -i "$video:duration=4" -c:v libx264 -profile:v high \
    -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 -pix_fmt yuv420p -f h264 "$out/h264_gop2s.h264"
make h265_gop2s.h265 -f lavfi -i "$video:duration=4" -c:v libx265 -x265-params \
    "keyint=50:min-keyint=50:scenecut=0:bframes=0:log-level=error" -pix_fmt yuv420p \
    -f hevc "$out/h265_gop2s.h265"
make h264_1080p.h264 -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=1" -c:v libx264 \
    -profile:v high -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -pix_fmt yuv420p \
    -f h264 "$out/h264_1080p.h264"

# Streams shaped as cameras and hardware encoders emit them, each short: an
# access unit delimiter in front of every access unit, field coding (1088
# coded lines), the 4:4:4 and 4:2:2 10-bit H.264 profiles, H.265 Main 10
# with a conformance window (636x358 coded as 640x360) and 2160p.
make h264_aud.h264 -f lavfi -i "$video:duration=2" -c:v libx264 -profile:v high \
    -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -x264-params aud=1 -pix_fmt yuv420p \
    -f h264 "$out/h264_aud.h264"
make h265_aud.h265 -f lavfi -i "$video:duration=2" -c:v libx265 -x265-params \
    "keyint=25:min-keyint=25:scenecut=0:bframes=0:aud=1:log-level=error" -pix_fmt yuv420p \
    -f hevc "$out/h265_aud.h265"
make h264_interlaced.h264 -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=0.4" \
    -c:v libx264 -preset ultrafast -g 5 -keyint_min 5 -sc_threshold 0 -bf 0 \
    -x264-params interlaced=1 -pix_fmt yuv420p -f h264 "$out/h264_interlaced.h264"
make h264_444.h264 -f lavfi -i "testsrc2=size=640x360:rate=25:duration=1" -c:v libx264 \
    -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -pix_fmt yuv444p -f h264 "$out/h264_444.h264"
make h264_422_10.h264 -f lavfi -i "testsrc2=size=640x360:rate=25:duration=1" -c:v libx264 \
    -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 -pix_fmt yuv422p10le \
    -f h264 "$out/h264_422_10.h264"
make h265_main10.h265 -f lavfi -i "testsrc2=size=636x358:rate=25:duration=1" -c:v libx265 \
    -x265-params "keyint=25:min-keyint=25:scenecut=0:bframes=0:log-level=error" \
    -pix_fmt yuv420p10le -f hevc "$out/h265_main10.h265"
make h265_2160p.h265 -f lavfi -i "testsrc2=size=3840x2160:rate=25:duration=0.4" -c:v libx265 \
    -preset ultrafast -x265-params "keyint=5:min-keyint=5:scenecut=0:bframes=0:log-level=error" \
    -pix_fmt yuv420p -f hevc "$out/h265_2160p.h265"
# 4 s with B-frames in open GOPs, as x265 makes them by default: every key
# frame after the first is a CRA whose leading pictures reference the GOP
# before it.
make h265_open_gop.h265 -f lavfi -i "$video:duration=4" -c:v libx265 -x265-params \
    "keyint=25:min-keyint=25:scenecut=0:bframes=3:open-gop=1:log-level=error" -pix_fmt yuv420p \
    -f hevc "$out/h265_open_gop.h265"
make aac.adts -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=4" -ac 2 -c:a aac \
    -b:a 96k -f adts "$out/aac.adts"
# Audio of other shapes: 48 kHz mono (a recording whose audio changes to
# it mid-way), and 7.1 (ADTS channel configuration 7, eight channels).
make aac_48k_mono.adts -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=4" -ac 1 \
    -c:a aac -b:a 64k -f adts "$out/aac_48k_mono.adts"
make aac_71.adts -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=4" \
    -af "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0" -c:a aac -b:a 256k \
    -f adts "$out/aac_71.adts"
echo "media streams in $out"
