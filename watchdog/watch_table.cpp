#include "watchdog/watch_table.h"

// The stop commands of the logging rows append "<name>, <date output>" to the
// log on the NAND. Row 1 is the audio/video server: it is never restarted on
// its own, its start command reboots the device. Every start command caps the
// shell's stack at 256 KiB first; rows 2 to 7 end in "&" so system() returns at once.
std::array<WatchEntry, kWatchRows> watch_table = {{
    {kNoPid, "mediahub.out", "killall -9 mediahub.out;echo mediahub.out, `date` >> /mnt/nand/watchdog.log",
     "ulimit -s 256;reboot -f"},
    {kNoPid, "streamcast", "killall -9 streamcast;echo streamcast, `date` >> /mnt/nand/watchdog.log",
     "ulimit -s 256;/usr/app/bin/streamcast&"},
    {kNoPid, "dvrcore", "killall -9 dvrcore;echo dvrcore, `date` >> /mnt/nand/watchdog.log",
     "ulimit -s 256;/usr/app/bin/dvrcore&"},
    {kNoPid, "peerlink", "killall -9 peerlink", "ulimit -s 256;/usr/app/bin/peerlink&"},
    {kNoPid, "buttond", "killall -9 buttond", "ulimit -s 256;/usr/app/bin/buttond&"},
    {kNoPid, "lanbeacon", "killall -9 lanbeacon;echo lanbeacon, `date` >> /mnt/nand/watchdog.log",
     "ulimit -s 256;/usr/app/bin/lanbeacon&"},
    {kNoPid, "boa", "killall -9 boa;echo boa, `date` >> /mnt/nand/watchdog.log",
     "ulimit -s 256;/usr/app/bin/boa -c /etc&"},
}};
