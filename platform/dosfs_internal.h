// Private to platform/ and its tests: a fault seam for the DOS file services.
#pragma once

// The next host call that acts on a file or directory (open, read, write,
// close, mkdir, unlink, rename, the listing of a directory search) fails with
// errnoValue, once; the lookups of path resolution are not affected. 0 clears
// it. Lets tests produce EIO or EROFS deterministically.
void DosInjectHostError(int errnoValue);
