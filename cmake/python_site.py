# SPDX-License-Identifier: GPL-2.0-or-later
"""Where this interpreter looks for packages installed under a prefix.

Prints two lines: the directory to install a package into under PREFIX,
and "searched" when the interpreter finds packages there without
PYTHONPATH (one of its site directories, or its user site, lies there),
else "not searched" (the directory is then the one its own layout uses
under a prefix).

Usage: python3 python_site.py PREFIX
"""
import os
import site
import sys
import sysconfig

prefix = sys.argv[1]
root = os.path.realpath(prefix).rstrip(os.sep) + os.sep
dirs = list(site.getsitepackages()) if hasattr(site, "getsitepackages") else []
if site.ENABLE_USER_SITE:
    dirs.append(site.getusersitepackages())
inside = [os.path.relpath(os.path.realpath(d), root) for d in dirs if os.path.realpath(d).startswith(root)]
if inside:
    # The shallowest, first in the search order: under /usr that is
    # lib/python3/dist-packages rather than local/lib/... of /usr/local.
    print(os.path.join(prefix, min(inside, key=lambda d: len(d.split(os.sep)))))
    print("searched")
else:
    print(os.path.join(prefix, os.path.relpath(sysconfig.get_path("purelib"), sysconfig.get_path("data"))))
    print("not searched")
