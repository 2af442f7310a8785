// libFuzzer writes the input of a crash, time-out or leak the moment it happens, to a path taken
// relative to the working directory of that moment. A harness that works inside its scratch
// directory during an input anchors those paths to the caller's directory first, so that such an
// input lands where the caller ran the harness and is not removed with the scratch directory.
#ifndef FUZZ_ARTIFACT_PATHS_H
#define FUZZ_ARTIFACT_PATHS_H

namespace fuzz {

// Rewrites the command line given to LLVMFuzzerInitialize (libFuzzer reads its flags after that
// call): a relative -artifact_prefix or -exact_artifact_path is made absolute against the current
// directory, and without an -artifact_prefix the current directory becomes the prefix.
void anchorArtifactPaths(int* argc, char*** argv);

}  // namespace fuzz

#endif
