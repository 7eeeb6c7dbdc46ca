#!/usr/bin/env python3
"""The road that ./run.sh names in its summary's header, from library logs of each road."""

import os
import subprocess
import tempfile
import unittest

RUN_SH = os.path.join(os.path.dirname(__file__), "..", "..", "run.sh")

LAUNCHED = "[SDK]CEngineLauncher::OnDownloaderFileExecuted() - Engine launch succeeded."
LAUNCH_FAILED = "[SDK]CEngineLauncher::OnDownloaderFileExecuted() - Engine launch failed."
MAX_RETRY = "[SDK]CEngineDownloader::OnCDNLocalClientClosed() - Max retry is over."
OURS = "[SDK]CEngineDownloader::OnCDNLocalClientConnected() - Our engine: the jobs go to it."
NOT_OURS = "[SDK]CEngineDownloader::OnCDNLocalClientConnected() - Not our engine: the launch failed."
JOB_FELL_BACK = "[SDK]CEngineDownloader::OnCDNLocalClientJobCompleted() - 1 failed, job 3 goes over plain HTTP."

# (what the log shows, its lines, the road named)
CASES = [
    ("the engine served every job", [LAUNCHED, OURS], "the engine road"),
    ("no engine could be started", [LAUNCH_FAILED], "plain HTTP"),
    ("another program holds the engine port", [LAUNCHED, NOT_OURS], "plain HTTP"),
    ("six engines that ended before they were taken", [LAUNCHED, MAX_RETRY], "plain HTTP"),
    ("six launches, then the road was dropped", [LAUNCHED, OURS, MAX_RETRY],
     "the engine road, then plain HTTP"),
    ("a launch failed after one that served", [LAUNCHED, OURS, LAUNCH_FAILED],
     "the engine road, then plain HTTP"),
    ("another program took the port after one that served", [LAUNCHED, OURS, LAUNCHED, NOT_OURS],
     "the engine road, then plain HTTP"),
    ("a job the engine could not finish", [LAUNCHED, OURS, JOB_FELL_BACK],
     "the engine road, then plain HTTP"),
    ("no launch yet", ["[SDK]Hivemesh_InitializeEX() - Begin: Ver=3.6.0.3"], ""),
]


def road_of(lines):
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "service.log")
        with open(log, "w", encoding="utf-8") as out:
            out.writelines(f"[2024-01-02 03:04:05] {line}\n" for line in lines)
        result = subprocess.run(["bash", "-c", 'source "$1" && download_road "$2"', "bash", RUN_SH, log],
                                capture_output=True, text=True, check=True)
        return result.stdout.strip()


class DownloadRoadTest(unittest.TestCase):
    def test_the_header_names_the_road_the_log_shows(self):
        for what, lines, road in CASES:
            with self.subTest(what):
                self.assertEqual(road_of(lines), road)


if __name__ == "__main__":
    unittest.main()
