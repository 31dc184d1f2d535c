"""What the Python drivers of the tests share: a scratch installation of the program and
the hosts file it edits (install), the hosts-file text model (hostsfile), the sealed
namespace that the Linux stress drivers run in (sandbox), a loopback DNS server (dns) and
the ends of a driver's main() (driver).

ctest puts tests/ on PYTHONPATH; by hand: PYTHONPATH=tests python3 tests/e2e/tavik_e2e.py ...
"""
