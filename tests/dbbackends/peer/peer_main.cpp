// The other process of the tests on one shared database. Every answer is
// one line on standard output.
//   peer hold DB LOCK      takes the lock, answers "held SESSION", then waits
//                          until it is killed
//   peer take DB LOCK      answers "waiting SESSION", takes the lock, answers
//                          "taken MILLISECONDS"
//   peer write DB LOCK     writes the lock's row in a transaction it never
//                          ends, answers "writing SESSION", then waits until
//                          it is killed (the engine holds its record lock)
//   peer hold-region DB REGION
//                          enters the region for writing and changes its row
//                          in a transaction it never ends, as a writer does,
//                          answers "held SESSION", then waits until it is
//                          killed
//   peer try DB LOCK       writes the lock's row by itself, answers
//                          "try MILLISECONDS inserted" or the error
//   peer sessions DB       answers "sessions ID ID ..." (the SLV sessions)
//   peer attachments DB    answers "attachments ID/PID/STATE ..."
//   peer watch DB REGION   answers "watching", then "changed" when another
//                          process changes the region (within 60 s)
//   peer signal DB REGION  writes the region, answers "signalled"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "dbbackends/ibstore.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // Each answer is a line the test waits for: it leaves at once, whatever
  // happens at exit (LeakSanitizer's pass over the engine's threads has
  // been seen to crash there, before buffered output was written).
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QCoreApplication app(argc, argv);
  const std::string mode = argv[1];
  try {
    pv::TSelvoIBStore store;
    store.DatabaseName = argv[2];
    store.Connect();
    if (mode == "hold" && argc == 4) {
      auto lock = store.AcquireLock(argv[3]);
      std::printf("held %d\n", store.SessionID());
      std::fflush(stdout);
      for (;;) ::pause();
    }
    if (mode == "write" && argc == 4) {
      store.StartTransaction();
      store.Execute("INSERT INTO SLV$LOCKS (LOCKNAME, SESSIONID) VALUES ('%s', %d)", pv::efNoResult,
                    {pv::TVariant(argv[3]), pv::TVariant(store.SessionID())});
      std::printf("writing %d\n", store.SessionID());
      std::fflush(stdout);
      for (;;) ::pause();
    }
    if (mode == "hold-region" && argc == 4) {
      auto region = store.CreateRegion(store.RegionID(argv[3]));
      auto writing = region->Enter(1);
      store.StartTransaction();
      store.Execute("UPDATE SLV$REGIONS SET REGIONAGE=REGIONAGE+1 WHERE REGIONID=%d", pv::efNoResult,
                    {pv::TVariant(region->ID())});
      std::printf("held %d\n", store.SessionID());
      std::fflush(stdout);
      for (;;) ::pause();
    }
    if (mode == "take" && argc == 4) {
      std::printf("waiting %d\n", store.SessionID());
      std::fflush(stdout);
      const auto start = std::chrono::steady_clock::now();
      store.LockTimeoutMs = 60000;
      auto lock = store.AcquireLock(argv[3]);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      std::printf("taken %lld\n", static_cast<long long>(ms));
      return 0;
    }
    if (mode == "watch" && argc == 4) {
      auto region = store.CreateRegion(store.RegionID(argv[3]));
      { auto reading = region->Enter(0); }
      bool changed = false;
      region->SetOnChange([&](pv::TSelvoRegion&) { changed = true; });
      std::printf("watching\n");
      std::fflush(stdout);
      QElapsedTimer timer;
      timer.start();
      while (!changed && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
      std::printf(changed ? "changed\n" : "unchanged\n");
      return 0;
    }
    if (mode == "signal" && argc == 4) {
      auto region = store.CreateRegion(store.RegionID(argv[3]));
      { auto writing = region->Enter(1); }
      std::printf("signalled\n");
      return 0;
    }
    if (mode == "try" && argc == 4) {
      const auto start = std::chrono::steady_clock::now();
      std::string result = "inserted";
      try {
        store.Execute("INSERT INTO SLV$LOCKS (LOCKNAME, SESSIONID) VALUES ('%s', %d)", pv::efNoResult,
                      {pv::TVariant(argv[3]), pv::TVariant(store.SessionID())});
      } catch (const std::exception& e) {
        result = e.what();
      }
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      std::printf("try %lld %s\n", static_cast<long long>(ms), result.c_str());
      return 0;
    }
    if (mode == "attachments") {
      auto data = store.Execute(
          "SELECT MON$ATTACHMENT_ID, MON$SERVER_PID, MON$STATE FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0", pv::efReadOnly);
      std::string line = "attachments";
      for (; data && !data->Eof(); data->Next())
        line += " " + data->Fields(0).AsString() + "/" + data->Fields(1).AsString() + "/" + data->Fields(2).AsString();
      std::printf("%s\n", line.c_str());
      return 0;
    }
    if (mode == "sessions") {
      auto data = store.Execute("SELECT SESSIONID FROM SLV$SESSIONS WHERE APPID='SLV' ORDER BY SESSIONID", pv::efReadOnly);
      std::string line = "sessions";
      for (; data && !data->Eof(); data->Next()) line += " " + data->Fields(0).AsString();
      std::printf("%s\n", line.c_str());
      return 0;
    }
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 1;
  }
  return 2;
}
