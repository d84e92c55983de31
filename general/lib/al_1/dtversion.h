// Tools-release check: whether the development tools of this installation are
// at least the threshold release.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The installation's settings of the check.
typedef struct dt_release_settings {
  const char* prefix;      // tools release names begin with it
  const char* threshold;   // the threshold release
  const char* older;       // the one release name that counts as older
  const char* marker;      // logical name (F_OBJ) of the tools marker object
  const char* marker_dir;  // the marker's directory, behind the release directory
} dt_release_settings;
extern const dt_release_settings dt_release;

// 0 decided (*at_least 1 or 0), -1 undecided (logged under "determine_DT_version").
int al_tools_release_check(int* at_least);

#ifdef __cplusplus
}
#endif
