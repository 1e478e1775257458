// Walks a Manifest of LINES lines (folders, files, blank and unknown lines in runs of up to
// 2,000) forwards and then backwards, as the resources cleanup does. Time it as a whole
// process at two sizes: the walk is linear when the times grow as the sizes do.
// Measures only; not part of the test run.

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <storage/storage_test_fixture.h>

#include "resource_manifest.h"

int main(int argc, char** argv) {
    const long lines = argc > 1 ? atol(argv[1]) : 100000;
    std::string manifest = "V:1\nT:1\n";
    long written = 2;
    for (long i = 0; written < lines; i++) {
        switch (i % 4) {
            case 0:
                manifest += "D:dir" + std::to_string(i) + "\n";
                written++;
                break;
            case 1:
                manifest +=
                    "F:0123456789abcdef0123456789abcdef:12:dir/f" + std::to_string(i) + "\n";
                written++;
                break;
            case 2: {
                const long run = std::min<long>(lines - written, (i * 37) % 2000);
                manifest.append(static_cast<size_t>(run), '\n');
                written += run;
                break;
            }
            default: {
                const long run = std::min<long>(lines - written, (i * 13) % 300);
                for (long k = 0; k < run; k++)
                    manifest += "X:unknown\n";
                written += run;
                break;
            }
        }
    }
    storage_test::CardDir card;
    card.put(card.ext("Manifest"), manifest);
    long forward = 0;
    long backward = 0;
    storage_test::run_with_storage(card.root(), [&](Storage* storage) {
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        if (resource_manifest_reader_open(reader, "/ext/Manifest")) {
            while (resource_manifest_reader_next(reader))
                forward++;
            while (resource_manifest_reader_previous(reader))
                backward++;
        }
        resource_manifest_reader_free(reader);
    });
    printf("%ld lines, %zu bytes: %ld entries forwards, %ld backwards\n", lines, manifest.size(),
           forward, backward);
    return forward == backward ? 0 : 1;
}
