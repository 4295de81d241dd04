"""A minimal Debian root of a given release (SUITE) holding what the package
depends on, made by mmdebstrap from Debian's mirror and kept in the user's cache
directory under a key of the suite and its package list, so that it is made once
per list (about 10 s)."""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from harness.debian_root import cache_dir, cached_root, package_depends  # noqa: E402

# Changes whenever the way the root is made changes, so that an old one is not used.
RECIPE = 1


def release_root(suite, deb, log=print):
    """The cached root of `suite` with the dependencies of `deb`, made first when
    missing. apt in mmdebstrap resolves each name as the suite has it: a library
    renamed there must be provided under its old name."""
    packages = sorted(set(["apt"] + package_depends(deb)))
    return cached_root(os.path.join(cache_dir(), "release-roots"), f"{suite}-", suite, packages,
                       RECIPE, "release root", log=log)
