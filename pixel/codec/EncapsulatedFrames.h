#pragma once
// Grouping the fragments of encapsulated pixel data into frames, shared by the decoders of the
// compressed families.
#include "platform/WinTypes.h"

#include <cstddef>
#include <span>
#include <vector>

class CDicomTag7FE0;

/// The fragments of one frame in item order; empty when the frame has no bytes.
using FrameFragments = std::vector<std::span<const BYTE>>;

/// Whether a fragment begins a new frame of the family's streams (for JPEG and JPEG-LS the
/// start-of-image marker). Sees the whole fragment, which may be empty.
using FrameStartTest = bool (*)(std::span<const BYTE> fragment);

/// Start of a JPEG or JPEG-LS stream: FF D8.
bool IsJpegFrameStart(std::span<const BYTE> fragment);

/// Groups the fragment items (item 1 on) of pPixelData into at most nFrames frames:
/// - by the Basic Offset Table when it holds nFrames increasing offsets, the first 0, each on
///   the start of a fragment item;
/// - otherwise one frame takes every fragment when nFrames is 1;
/// - otherwise one fragment a frame when there are exactly nFrames fragments;
/// - otherwise a new frame begins at each fragment that isFrameStart accepts (the first
///   fragment always begins one; a null test accepts every fragment), later frames past
///   nFrames being ignored.
/// An item without bytes adds nothing to its frame. The result has fewer than nFrames entries
/// when the data hold fewer frames; frames keep their order and place. False, with *pFrames
/// empty, for a null element, one without fragment items, nFrames 0 or no memory.
bool GroupFrameFragments(const CDicomTag7FE0* pPixelData, std::size_t nFrames, FrameStartTest isFrameStart,
                         std::vector<FrameFragments>* pFrames);

/// The bytes of one frame as one range: the fragment itself when it is alone, else the
/// fragments joined into *pJoined. An empty range for a frame without bytes or when the
/// joined copy cannot be allocated.
std::span<const BYTE> JoinFrameFragments(const FrameFragments& frame, std::vector<BYTE>* pJoined);
