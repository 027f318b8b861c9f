// The system configuration file that delSystemCfgFile(0) deletes.
#pragma once

inline constexpr const char *kSystemConfigFile = "/mnt/nand/sys_config.xml";

// Removes path; 0 when it is gone afterwards (a missing file included).
int remove_system_config(const char *path);
