/*
 * Builds a warning when ONVIF users exist and the config file's mode grants group or others read;
 * an empty string, also when stat fails, means none.
 */
#include <sys/stat.h>

#include "ptzgate/onvif/server.h"

namespace ptzgate::onvif {

std::string passwordsShown(const std::string& configPath, const Config& config) {
  struct stat st {};
  if (config.onvif.users.empty() || ::stat(configPath.c_str(), &st) != 0) return "";
  if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return "";
  return configPath +
         ": others can read this file, and it holds the ONVIF users' passwords (in the clear, as "
         "the digests need them): chmod 600 it";
}

}  // namespace ptzgate::onvif
