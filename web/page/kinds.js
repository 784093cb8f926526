// A guess at what a block holds, from its uncompressed bytes: "tiles", "text" or "other". Only a
// hint for the list; every view and save works on any block. The scan's worker runs it too (a
// copy of its text: it uses nothing outside itself).
const BLOCK_KINDS = ['tiles', 'text', 'other'];

function guessBlockKind(bytes) {
    'use strict';
    const n = bytes.length;
    if (n === 0) {
        return 'other';
    }
    // 2bpp tiles: the two bytes of a row are its two bit planes. Drawn pictures use few colours per
    // row, so the planes are often equal (colours 0 and 3), one of them empty, or complementary;
    // random bytes are so in about 1.5% of rows.
    // Rows that are empty in both planes say nothing either way: a block of mostly those is other.
    if (n % 16 === 0) {
        let planar = 0;
        let drawn = 0;
        for (let i = 0; i < n; i += 2) {
            const a = bytes[i];
            const b = bytes[i + 1];
            if (a === 0 && b === 0) {
                continue;
            }
            ++drawn;
            if (a === b || a === 0 || b === 0 || (a ^ b) === 0xff) {
                ++planar;
            }
        }
        if (drawn >= n / 8 && planar / drawn >= 0.45) {
            return 'tiles';
        }
    }
    // Text: a small alphabet with one frequent separator (the space) and an entropy of a
    // language's letters, in whatever encoding the game uses.
    const counts = new Uint32Array(256);
    for (let i = 0; i < n; ++i) {
        ++counts[bytes[i]];
    }
    let distinct = 0;
    let most = 0;
    let entropy = 0;
    for (let v = 0; v < 256; ++v) {
        if (counts[v] > 0) {
            ++distinct;
            most = Math.max(most, counts[v]);
            const p = counts[v] / n;
            entropy -= p * Math.log2(p);
        }
    }
    if (n >= 32 && distinct >= 12 && distinct <= 110 && most / n >= 0.07 && most / n <= 0.3 &&
        entropy >= 3.3 && entropy <= 5.5) {
        return 'text';
    }
    return 'other';
}
