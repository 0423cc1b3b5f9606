#!/usr/bin/env bash
# Prints how many tests ctest runs at once: twice the cores, and at least 8. Most tests spend
# their time waiting (on timers, on peer processes, on the network), so on a small machine a
# job per core would leave it idle; scripts/stress.sh checks that the suite holds up to this.
cores=$(nproc)
jobs=$((cores * 2))
echo $((jobs < 8 ? 8 : jobs))
