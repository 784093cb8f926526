// The page: an image opened here, its blocks listed by a scan in a worker, a block viewed, saved
// and replaced, and the new image and its patches built, all through the library's C API compiled
// to WebAssembly (vorlane_gbc.js) and the command line's own PNG code. Nothing is sent anywhere.
'use strict';

const $ = (id) => document.getElementById(id);

// ---- The module ----------------------------------------------------------------------------

// The order of web_layout() in web/binding.cpp.
const LAYOUT_NAMES = [
    'scan_result', 'scan_result.blocks', 'scan_result.count', 'scan_result.offsets_examined',
    'scan_result.exact_blocks',
    'found_block', 'found_block.offset', 'found_block.stored_length', 'found_block.size',
    'found_block.code',
    'block_info', 'block_info.size', 'block_info.stored_length', 'block_info.produced',
    'block_info.code', 'block_info.whole', 'block_info.exact',
    'edit', 'edit.offset', 'edit.data', 'edit.size',
    'edit_result', 'edit_result.status', 'edit_result.old_stored_length',
    'edit_result.new_stored_length', 'edit_result.fate', 'edit_result.reason',
    'edit_result.new_offset',
    'summary', 'summary.failed_edits', 'summary.changed', 'summary.checksum',
    'tile_layout', 'tile_layout.bpp', 'tile_layout.width', 'tile_layout.tall',
    'png_result', 'png_result.data', 'png_result.size', 'png_result.refused', 'png_result.message',
    'png_result.detail',
    'size_t',
];

const OK = 0;
const OUTPUT_CAPACITY_ERROR = 7;
const MAX_INPUT_SIZE = 61440;
const MAX_DECOMPRESSED_SIZE = 65536;
const FATE_TEXT = ['unchanged', 'exact', 'smallest', 'moved'];
const CHECKSUM_TEXT = ['no header', 'left wrong', 'updated'];

let M = null;  // the module, once loaded
let L = null;  // web_layout() by name

function heap() {
    return M.HEAPU8;
}
function view() {
    return new DataView(M.HEAPU8.buffer);
}
function u32(at) {
    return view().getUint32(at, true);
}
function u8(at) {
    return heap()[at];
}
function statusName(status) {
    return M.UTF8ToString(M._vorlane_gbc_status_name(status));
}

// Memory of the module for the length of one call: freed whatever happens.
function withMemory(sizes, body) {
    const pointers = sizes.map((size) => M._malloc(Math.max(1, size)));
    try {
        if (pointers.some((p) => p === 0)) {
            throw new Error('Out of memory');
        }
        return body(...pointers);
    } finally {
        pointers.forEach((p) => M._free(p));
    }
}

function copyIn(bytes, at) {
    heap().set(bytes, at);
    return at;
}
function copyOut(at, size) {
    return heap().slice(at, at + size);
}

// An image kept in the module's memory, so that a call on one block does not copy it all:
// {bytes, at, length}; release() frees it.
function resident(bytes) {
    const at = M._malloc(Math.max(1, bytes.length));
    if (!at) {
        throw new Error('Out of memory');
    }
    copyIn(bytes, at);
    return { bytes, at, length: bytes.length, release() { M._free(at); } };
}

// ---- Calls of the C API --------------------------------------------------------------------

function decompressAt(image, offset) {
    return withMemory([MAX_DECOMPRESSED_SIZE, 4], (out, produced) => {
        const status = M._vorlane_gbc_decompress(image.at, image.length, offset, out,
                                                 MAX_DECOMPRESSED_SIZE, produced);
        if (status !== OK) {
            throw new Error(statusName(status));
        }
        return copyOut(out, u32(produced));
    });
}

// The length of the block that compress makes of `data` (flags 0 exact, 1 smallest), or the
// refusal's status.
function blockLength(data, flags) {
    return withMemory([data.length, data.length + 3, 4], (input, block, length) => {
        copyIn(data, input);
        const status = M._vorlane_gbc_compress(input, data.length, block, data.length + 3, flags,
                                               length);
        return status === OK ? { length: u32(length) } : { status };
    });
}

function tilePixels(tiles, bpp, width, tall) {
    return withMemory([tiles.length, L.tile_layout, 4, 4], (t, layout, w, h) => {
        copyIn(tiles, t);
        view().setUint32(layout + L['tile_layout.bpp'], bpp, true);
        view().setUint32(layout + L['tile_layout.width'], width, true);
        view().setInt32(layout + L['tile_layout.tall'], tall ? 1 : 0, true);
        let status = M._vorlane_gbc_tiles_to_pixels(t, tiles.length, layout, 0, 0, w, h);
        if (status !== OUTPUT_CAPACITY_ERROR) {
            throw new Error(statusName(status));
        }
        const pictureWidth = u32(w);
        const pictureHeight = u32(h);
        return withMemory([pictureWidth * pictureHeight], (pixels) => {
            status = M._vorlane_gbc_tiles_to_pixels(t, tiles.length, layout, pixels,
                                                    pictureWidth * pictureHeight, w, h);
            if (status !== OK) {
                throw new Error(statusName(status));
            }
            return {
                width: pictureWidth, height: pictureHeight,
                pixels: copyOut(pixels, pictureWidth * pictureHeight),
            };
        });
    });
}

// A PNG call of the binding: {bytes} or {message, detail}.
function pngCall(input, call) {
    return withMemory([input.length, L.png_result], (at, result) => {
        copyIn(input, at);
        call(at, result);
        if (u32(result + L['png_result.refused']) !== 0) {
            return {
                message: M.UTF8ToString(result + L['png_result.message']),
                detail: M.UTF8ToString(result + L['png_result.detail']),
            };
        }
        const data = u32(result + L['png_result.data']);
        const bytes = copyOut(data, u32(result + L['png_result.size']));
        M._free(data);
        return { bytes };
    });
}

function pngOfTiles(tiles, bpp, width, tall, rgb) {
    return withMemory([12], (palette) => {
        copyIn(rgb, palette);
        return pngCall(tiles, (at, result) =>
            M._web_png_of_tiles(at, tiles.length, bpp, width, tall ? 1 : 0, palette, result));
    });
}

// The tiles of a picture as --from-png reads them with the options the view's settings stand for:
// --bpp 1 for 1bpp, --tall for pairs, --palette for a palette typed or loaded (`rgb`, or null).
function tilesOfPng(png, bpp, tall, rgb) {
    return withMemory([12], (palette) => {
        if (rgb) {
            copyIn(rgb, palette);
        }
        return pngCall(png, (at, result) =>
            M._web_tiles_of_png(at, png.length, bpp === 1 ? 1 : 0, tall ? 1 : 0, rgb ? palette : 0,
                                result));
    });
}

function greyPalette(bpp) {
    return withMemory([12], (rgb) => {
        M._web_grey_palette(bpp, rgb);
        return copyOut(rgb, 12);
    });
}

// {rgb} or {detail} for the bytes of a palette file.
function paletteOfFile(bytes) {
    return withMemory([bytes.length, 12, 256], (file, rgb, detail) => {
        copyIn(bytes, file);
        if (M._web_palette_from_file(file, bytes.length, rgb, detail)) {
            return { rgb: copyOut(rgb, 12) };
        }
        return { detail: M.UTF8ToString(detail) };
    });
}

// A patch from `source` to `target` by make (vorlane_gbc_make_bps or _make_ips): {bytes} or
// {status}.
function makePatch(make, source, target) {
    return withMemory([target.length, 4], (t, size) => {
        const s = source.at;
        copyIn(target, t);
        let status = make(s, source.length, t, target.length, 0, 0, size);
        if (status !== OUTPUT_CAPACITY_ERROR) {
            return { status };
        }
        const length = u32(size);
        return withMemory([length], (patch) => {
            status = make(s, source.length, t, target.length, patch, length, size);
            return status === OK ? { bytes: copyOut(patch, u32(size)) } : { status };
        });
    });
}

// vorlane_gbc_rebuild on one thread (`exactOnly`: VORLANE_GBC_EXACT_ONLY): {status, image (on
// OK), results[], summary}.
function rebuild(image, edits, exactOnly) {
    const dataSize = edits.reduce((sum, e) => sum + e.data.length, 0);
    return withMemory(
        [image.length, L.edit * edits.length, dataSize, L.edit_result * edits.length, L.summary],
        (out, editArray, dataArea, results, summary) => {
            let at = dataArea;
            edits.forEach((e, i) => {
                const entry = editArray + i * L.edit;
                copyIn(e.data, at);
                view().setUint32(entry + L['edit.offset'], e.offset, true);
                view().setUint32(entry + L['edit.data'], at, true);
                view().setUint32(entry + L['edit.size'], e.data.length, true);
                at += e.data.length;
            });
            const status = M._vorlane_gbc_rebuild(image.at, image.length, editArray, edits.length,
                                                  exactOnly ? 1 : 0, 1, out, image.length, results,
                                                  summary);
            const list = edits.map((e, i) => {
                const r = results + i * L.edit_result;
                return {
                    offset: e.offset,
                    status: u32(r + L['edit_result.status']),
                    oldStored: u32(r + L['edit_result.old_stored_length']),
                    newStored: u32(r + L['edit_result.new_stored_length']),
                    fate: u32(r + L['edit_result.fate']),
                    reason: M.UTF8ToString(r + L['edit_result.reason']),
                    newOffset: u32(r + L['edit_result.new_offset']),
                };
            });
            return {
                status,
                image: status === OK ? copyOut(out, image.length) : null,
                results: list,
                summary: {
                    changed: u32(summary + L['summary.changed']),
                    checksum: u32(summary + L['summary.checksum']),
                },
            };
        });
}

// ---- Formatting ----------------------------------------------------------------------------

function hex(n) {
    return '0x' + n.toString(16);
}

// stored / size with three decimals, as --scan prints it (printf's "%.3f" of the quotient): the
// digits from integers, and on an exact halfway the double's own decimal expansion, rounded half
// to even as printf does.
function ratioText(stored, size) {
    if (size === 0) {
        return 'inf';
    }
    const scaled = stored * 1000;
    let thousandths = Math.floor(scaled / size);
    const rest = scaled % size;
    if (2 * rest === size) {
        const digits = (stored / size).toFixed(30);
        const point = digits.indexOf('.');
        const tail = digits.slice(point + 4);
        const kept = BigInt(digits.slice(0, point) + digits.slice(point + 1, point + 4));
        let up;
        if (/^50*$/.test(tail)) {
            up = kept % 2n === 1n;
        } else {
            up = tail > '5';
        }
        thousandths = Number(kept + (up ? 1n : 0n));
    } else if (2 * rest > size) {
        ++thousandths;
    }
    const whole = Math.floor(thousandths / 1000);
    return whole + '.' + String(thousandths % 1000).padStart(3, '0');
}

function say(element, text, kind) {
    element.textContent = text;
    element.className = kind || '';
}

// ---- State ---------------------------------------------------------------------------------

const state = {
    name: '',
    image: null,        // the opened image, never changed: resident()
    blocks: [],         // {offset, stored, size, code, ratio, kind}
    sortKey: 'offset',
    sortUp: true,
    current: null,      // the block on view: {block, data}
    edits: [],          // {offset, data, source, fit} in the order made; the last one per offset counts
    table: null,        // {pointer, name} of the loaded table file
    worker: null,
    workerReady: null,
    scanning: false,
};

// ---- The scan's worker ---------------------------------------------------------------------

// Made from the page's own text (worker.js and the module), as a page from the disk may start a
// worker from a blob but not from a file.
function startScanWorker() {
    const source = 'var _scriptDir = undefined;\nvar createVorlane = ' + createVorlane.toString() +
        ';\n(' + vorlaneScanWorker.toString() + ')(self, createVorlane, ' +
        guessBlockKind.toString() + ', ' + JSON.stringify(BLOCK_KINDS) + ');\n';
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    const worker = new Worker(url);
    URL.revokeObjectURL(url);
    state.worker = worker;
    // Resolves true once the worker's module is ready, false if the worker could not start.
    state.workerReady = new Promise((resolve) => {
        worker.onmessage = (event) => {
            if (event.data.ready) {
                resolve(true);
            }
        };
        worker.onerror = () => resolve(false);
    });
}

function scanSettings() {
    const minText = $('min-size').value.trim();
    const maxText = $('max-ratio').value.trim();
    const minSize = minText === '' ? NaN : Number(minText);
    const maxRatio = maxText === '' ? NaN : Number(maxText);
    if (!Number.isInteger(minSize) || minSize < 0 || minSize > 0xffffffff) {
        return { refusal: 'Min size is a whole number of bytes' };
    }
    if (!Number.isFinite(maxRatio) || maxRatio < 0) {
        return { refusal: 'Max ratio is a number of 0 or more' };
    }
    return { minSize, maxRatio, all: $('all-blocks').checked };
}

async function scan() {
    if (!state.image || state.scanning) {
        return;
    }
    const settings = scanSettings();
    if (settings.refusal) {
        say($('scan-status'), settings.refusal, 'refusal');
        return;
    }
    state.scanning = true;
    $('scan-button').disabled = true;
    $('cancel-button').disabled = false;
    $('scan-progress').value = 0;
    say($('scan-status'), 'Scanning…');
    if (!(await state.workerReady)) {
        state.scanning = false;
        $('scan-button').disabled = false;
        $('cancel-button').disabled = true;
        startScanWorker();
        say($('scan-status'), 'The scan\'s worker could not start: Internal error', 'refusal');
        return;
    }
    const worker = state.worker;
    const image = state.image.bytes.slice().buffer;
    const started = performance.now();
    const outcome = await new Promise((resolve) => {
        state.finishScan = resolve;
        worker.onmessage = (event) => {
            const m = event.data;
            if (m.progress) {
                $('scan-progress').value = m.progress[1] ? m.progress[0] / m.progress[1] : 1;
            } else if (m.blocks || m.refused) {
                resolve(m);
            }
        };
        worker.onerror = (event) => resolve({ refused: event.message || 'Internal error' });
        worker.postMessage({ image, minSize: settings.minSize, maxRatio: settings.maxRatio,
                             all: settings.all }, [image]);
    });
    state.finishScan = null;
    worker.terminate();
    startScanWorker();
    state.scanning = false;
    $('scan-button').disabled = false;
    $('cancel-button').disabled = true;
    if (outcome.cancelled) {
        $('scan-progress').value = 0;
        say($('scan-status'), 'Scan cancelled: the list is as it was.');
        return;
    }
    if (outcome.refused) {
        say($('scan-status'), outcome.refused, 'refusal');
        return;
    }
    const seconds = (performance.now() - started) / 1000;
    const b = outcome.blocks;
    state.blocks = [];
    for (let i = 0; i < b.length; i += 4) {
        state.blocks.push({
            offset: b[i], stored: b[i + 1], size: b[i + 2], code: b[i + 3],
            ratio: b[i + 2] ? b[i + 1] / b[i + 2] : Infinity,
            kind: BLOCK_KINDS[outcome.kinds[i / 4]],
        });
    }
    if (state.table) {
        guessTextKinds();
    }
    $('scan-progress').value = 1;
    window.vorlaneLastScan = { seconds: outcome.seconds, total: seconds };
    say($('scan-status'),
        `Scanned ${outcome.examined} offsets, ${outcome.exact} exact blocks, ` +
        `${state.blocks.length} listed (${seconds.toFixed(2)} s).`);
    renderBlocks();
}

function cancelScan() {
    if (state.finishScan) {
        state.finishScan({ cancelled: true });
    }
}

// ---- The block list ------------------------------------------------------------------------

const ROWS_SHOWN = 2000;

function filteredBlocks() {
    const filter = $('filter').value.trim().toLowerCase().replace(/^0x/, '');
    const kind = $('kind-filter').value;
    const key = state.sortKey;
    const sign = state.sortUp ? 1 : -1;
    return state.blocks
        .filter((b) => !kind || b.kind === kind)
        .filter((b) => !filter || b.offset.toString(16).includes(filter) ||
                       b.size.toString(16) === filter || String(b.size) === filter)
        .sort((a, b) => {
            const x = a[key];
            const y = b[key];
            if (x !== y) {
                return (x < y ? -1 : 1) * sign;
            }
            return a.offset - b.offset;
        });
}

function renderBlocks() {
    const rows = $('block-rows');
    rows.textContent = '';
    const shown = filteredBlocks();
    const fragment = document.createDocumentFragment();
    for (const b of shown.slice(0, ROWS_SHOWN)) {
        const tr = document.createElement('tr');
        tr.tabIndex = 0;
        tr.dataset.offset = b.offset;
        tr.dataset.stored = b.stored;
        tr.dataset.size = b.size;
        tr.dataset.code = b.code;
        if (state.current && state.current.block.offset === b.offset) {
            tr.setAttribute('aria-current', 'true');
        }
        const cells = [hex(b.offset), hex(b.size), hex(b.stored), ratioText(b.stored, b.size),
                       b.kind];
        for (const text of cells) {
            const td = document.createElement('td');
            td.textContent = text;
            tr.appendChild(td);
        }
        fragment.appendChild(tr);
    }
    rows.appendChild(fragment);
    const more = shown.length > ROWS_SHOWN ? `; the first ${ROWS_SHOWN} shown: filter to see others` : '';
    say($('list-status'), `${shown.length} of ${state.blocks.length} blocks${more}.`);
    for (const th of document.querySelectorAll('#block-table th')) {
        const key = th.querySelector('button').dataset.key;
        if (key === state.sortKey) {
            th.setAttribute('aria-sort', state.sortUp ? 'ascending' : 'descending');
        } else {
            th.removeAttribute('aria-sort');
        }
    }
}

function rowOpened(tr) {
    const offset = Number(tr.dataset.offset);
    const block = state.blocks.find((b) => b.offset === offset);
    if (block) {
        openBlock(block);
    }
}

// ---- A block's view ------------------------------------------------------------------------

function editedData(offset) {
    for (let i = state.edits.length - 1; i >= 0; --i) {
        if (state.edits[i].offset === offset) {
            return state.edits[i].data;
        }
    }
    return null;
}

function openBlock(block) {
    const data = decompressAt(state.image, block.offset);
    state.current = { block, data };
    $('block-section').hidden = false;
    $('block-heading').textContent = `4. Block at ${hex(block.offset)}`;
    const edited = editedData(block.offset);
    say($('block-info'),
        `Size ${hex(block.size)} (${block.size} bytes), stored ${hex(block.stored)} ` +
        `(${block.stored} bytes), ratio ${ratioText(block.stored, block.size)}, control code ` +
        `${hex(block.code)}, looks like ${block.kind}.` +
        (edited ? ` Edited: the views show the new ${edited.length} bytes.` : ''));
    say($('replace-status'), '');
    say($('save-status'), '');
    for (const tr of $('block-rows').children) {
        tr.toggleAttribute('aria-current', Number(tr.dataset.offset) === block.offset);
    }
    if (block.kind === 'tiles' && selectedTab() === 'hex') {
        selectTab('tiles');
    }
    renderViews();
    $('block-heading').focus();
}

function shownData() {
    return editedData(state.current.block.offset) || state.current.data;
}

function renderViews() {
    if (!state.current) {
        return;
    }
    renderHex(shownData());
    renderTiles(shownData());
    renderText();
}

function renderHex(data) {
    const lines = [];
    const limit = Math.min(data.length, 16 * 4096);
    for (let i = 0; i < limit; i += 16) {
        const row = data.subarray(i, Math.min(i + 16, data.length));
        const bytes = Array.from(row, (v) => v.toString(16).padStart(2, '0')).join(' ');
        const chars = Array.from(row, (v) => (v >= 0x20 && v < 0x7f ? String.fromCharCode(v) : '.'))
            .join('');
        lines.push(i.toString(16).padStart(4, '0') + '  ' + bytes.padEnd(48) + ' ' + chars);
    }
    $('hex').textContent = lines.join('\n');
}

function tileSettings() {
    const bpp = Number($('bpp').value);
    let width = Math.floor(Number($('tile-width').value));
    if (!Number.isFinite(width) || width < 1) {
        width = 1;
    }
    width = Math.min(width, 4096);
    return { bpp, width, tall: $('tall').checked, zoom: Number($('zoom').value) };
}

// The palette of the view and of saved pictures: typed, loaded from a file, or the grey one.
let paletteFromFile = null;
let paletteFileName = '';

function currentPalette(bpp) {
    return chosenPalette() || { rgb: greyPalette(bpp) };
}

// The palette typed or loaded ({rgb} or {refusal}), or null for none.
function chosenPalette() {
    const typed = $('palette').value.trim();
    if (typed) {
        const words = typed.split(/[\s,]+/);
        if (words.length !== 4 || !words.every((w) => /^(0x)?[0-9a-f]{1,4}$/i.test(w))) {
            return { refusal: 'A palette is four 15-bit colours in hexadecimal, such as 7fff 56b5 294a 0000' };
        }
        const file = new Uint8Array(8);
        words.forEach((w, i) => {
            const value = parseInt(w.replace(/^0x/i, ''), 16);
            file[2 * i] = value & 0xff;
            file[2 * i + 1] = value >> 8;
        });
        const p = paletteOfFile(file);
        return p.rgb ? { rgb: p.rgb } : { refusal: p.detail };
    }
    if (paletteFromFile) {
        return { rgb: paletteFromFile };
    }
    return null;
}

// The tool's refusal of a picture of bytes that are no whole number of tiles.
function wholeTilesRefusal(size, bpp) {
    const perTile = 8 * bpp;
    if (size % perTile === 0) {
        return null;
    }
    return {
        detail: `the block holds ${size} bytes, not a whole number of ${perTile}-byte tiles ` +
            `(${bpp}bpp): its last ${size % perTile} bytes would be lost`,
        message: 'Tile error',
    };
}

function renderTiles(data) {
    const s = tileSettings();
    const canvas = $('tiles-canvas');
    const palette = currentPalette(s.bpp);
    const status = $('tiles-status');
    if (palette.refusal) {
        say(status, palette.refusal + ' (Palette error)', 'refusal');
        return;
    }
    const perTile = 8 * s.bpp;
    const whole = data.subarray(0, data.length - (data.length % perTile));
    const picture = tilePixels(whole, s.bpp, s.width, s.tall);
    canvas.width = picture.width;
    canvas.height = picture.height;
    canvas.style.width = picture.width * s.zoom + 'px';
    canvas.style.height = picture.height * s.zoom + 'px';
    const context = canvas.getContext('2d');
    const pixels = context.createImageData(picture.width, picture.height);
    const rgb = palette.rgb;
    for (let i = 0; i < picture.pixels.length; ++i) {
        const index = picture.pixels[i];
        pixels.data[4 * i] = rgb[3 * index];
        pixels.data[4 * i + 1] = rgb[3 * index + 1];
        pixels.data[4 * i + 2] = rgb[3 * index + 2];
        pixels.data[4 * i + 3] = 255;
    }
    context.putImageData(pixels, 0, 0);
    const tiles = whole.length / perTile;
    canvas.setAttribute('aria-label',
        `${tiles} tiles, ${picture.width} by ${picture.height} pixels, shown ${s.zoom} times`);
    const lost = data.length % perTile;
    const from = $('palette').value.trim() ? 'the typed palette'
        : paletteFromFile ? `the palette from ${paletteFileName}` : 'the grey palette';
    say(status, `${tiles} tiles, ${picture.width} x ${picture.height} pixels, ${from}` +
        (lost ? `; the last ${lost} bytes are no whole tile and are not shown` : '') + '.');
}

// Text through a table file: the library's text tables, where this build has them (the module
// exports every function of the C API, so a library with them brings them here). Without them the
// view says so, and .txt is neither saved nor read.
function textSupport() {
    return typeof M._vorlane_gbc_text_table_parse === 'function';
}

// vorlane_gbc_text_problem: line and column (size_t each), then the reason.
function problemOf(at) {
    return {
        line: u32(at),
        column: u32(at + L.size_t),
        reason: M.UTF8ToString(at + 2 * L.size_t),
    };
}
const PROBLEM_SIZE = 2 * 8 + 256;

// {table} (a pointer the page keeps) or {refusal} as the command line words it.
function parseTable(bytes, name) {
    return withMemory([bytes.length, 4, PROBLEM_SIZE], (file, table, problem) => {
        copyIn(bytes, file);
        const status = M._vorlane_gbc_text_table_parse(file, bytes.length, table, problem);
        if (status === OK) {
            return { table: u32(table) };
        }
        const p = problemOf(problem);
        return { refusal: p.line ? `${name}:${p.line}: ${p.reason}\n${statusName(status)}`
                                 : statusName(status) };
    });
}

// The bytes as text through the table: {text (UTF-8 bytes), textBytes}.
function dumpText(table, bytes) {
    return withMemory([bytes.length, 4, 4, 4], (data, text, size, textBytes) => {
        copyIn(bytes, data);
        const status = M._vorlane_gbc_text_dump(table, data, bytes.length, text, size, textBytes);
        if (status !== OK) {
            throw new Error(statusName(status));
        }
        const result = { text: copyOut(u32(text), u32(size)), textBytes: u32(textBytes) };
        M._vorlane_gbc_text_free(u32(text));
        return result;
    });
}

// The text's bytes through the table: {bytes} or {refusal} as the command line words it.
function insertText(table, text, name) {
    return withMemory([text.length, 4, 4, PROBLEM_SIZE], (data, bytes, size, problem) => {
        copyIn(text, data);
        const status = M._vorlane_gbc_text_insert(table, data, text.length, bytes, size, problem);
        if (status !== OK) {
            const p = problemOf(problem);
            return { refusal: `${name}:${p.line}:${p.column}: ${p.reason}\n${statusName(status)}` };
        }
        const result = { bytes: copyOut(u32(bytes), u32(size)) };
        M._vorlane_gbc_text_free(u32(bytes));
        return result;
    });
}

function renderText() {
    const status = $('text-status');
    $('table-file').disabled = !textSupport();
    $('save-txt').disabled = !(textSupport() && state.table);
    if (!textSupport()) {
        say(status, 'Text through a table file is not in this build of the library: see the ' +
            'block as hex, or save it as .bin.');
        $('text').textContent = '';
        return;
    }
    if (!state.table) {
        say(status, 'Load a table file (HEX=text lines) to read the block as text.');
        $('text').textContent = '';
        return;
    }
    const data = shownData();
    const dumped = dumpText(state.table.pointer, data);
    $('text').textContent = new TextDecoder().decode(dumped.text);
    say(status, `Through ${state.table.name}: ${dumped.textBytes} of ${data.length} bytes as text.`);
}

async function loadTable(file) {
    const parsed = parseTable(new Uint8Array(await file.arrayBuffer()), file.name);
    if (parsed.refusal) {
        say($('text-status'), parsed.refusal, 'refusal');
        return;
    }
    if (state.table) {
        M._vorlane_gbc_text_table_free(state.table.pointer);
    }
    state.table = { pointer: parsed.table, name: file.name };
    guessTextKinds();
    renderBlocks();
    renderViews();
}

// With a table, a block reads as text when nine in ten of its bytes are entry text.
function guessTextKinds() {
    for (const block of state.blocks) {
        const data = decompressAt(state.image, block.offset);
        const dumped = dumpText(state.table.pointer, data);
        block.kind = data.length && dumped.textBytes * 10 >= data.length * 9 ? 'text'
            : guessBlockKind(data);
    }
}

function saveTxt() {
    if (!state.table) {
        return;
    }
    const dumped = dumpText(state.table.pointer, shownData());
    offerDownload(dumped.text, blockFileName('.txt'), 'text/plain');
    say($('save-status'), `Saved ${blockFileName('.txt')} through ${state.table.name}.`);
}

function selectedTab() {
    const tab = document.querySelector('[role=tab][aria-selected=true]');
    return tab.id.replace('tab-', '');
}

function selectTab(name) {
    for (const tab of document.querySelectorAll('[role=tab]')) {
        const on = tab.id === 'tab-' + name;
        tab.setAttribute('aria-selected', on ? 'true' : 'false');
        tab.tabIndex = on ? 0 : -1;
        $(tab.getAttribute('aria-controls')).hidden = !on;
    }
}

// ---- Saving --------------------------------------------------------------------------------

function baseName() {
    return state.name.replace(/\.[^.]*$/, '') || 'image';
}

function offerDownload(bytes, name, mime) {
    const url = URL.createObjectURL(new Blob([bytes], { type: mime || 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function blockFileName(ext) {
    const digits = Math.max(1, Math.max(0, state.image.length - 1).toString(16).length);
    return state.current.block.offset.toString(16).padStart(digits, '0') + ext;
}

function saveBin() {
    offerDownload(shownData(), blockFileName('.bin'));
    say($('save-status'), `Saved ${blockFileName('.bin')}: ${shownData().length} bytes.`);
}

function savePng() {
    const data = shownData();
    const s = tileSettings();
    const refusal = wholeTilesRefusal(data.length, s.bpp);
    if (refusal) {
        say($('save-status'), `${refusal.detail}\n${refusal.message}`, 'refusal');
        return;
    }
    const palette = currentPalette(s.bpp);
    if (palette.refusal) {
        say($('save-status'), `${palette.refusal}\nPalette error`, 'refusal');
        return;
    }
    const png = pngOfTiles(data, s.bpp, s.width, s.tall, palette.rgb);
    if (!png.bytes) {
        say($('save-status'), (png.detail ? png.detail + '\n' : '') + png.message, 'refusal');
        return;
    }
    offerDownload(png.bytes, blockFileName('.png'), 'image/png');
    say($('save-status'), `Saved ${blockFileName('.png')}: ${data.length / (8 * s.bpp)} tiles.`);
}

// ---- Replacing -----------------------------------------------------------------------------

// Whether `data` fits the old block: unchanged, the exact block, the smallest block, or the
// bytes it lacks; or the compressor's refusal.
function fitOf(block, data) {
    const old = state.current && state.current.block.offset === block.offset
        ? state.current.data : decompressAt(state.image, block.offset);
    if (old.length === data.length && old.every((v, i) => v === data[i])) {
        return { fits: true, text: 'the block\'s own bytes: left as it is' };
    }
    if (data.length > MAX_INPUT_SIZE) {
        return { fits: false, text: `${data.length} bytes: more than a block holds (${MAX_INPUT_SIZE})`,
                 message: 'Input size error' };
    }
    const exact = blockLength(data, 0);
    if (exact.status !== undefined) {
        return { fits: false, text: 'no control code is free: the data holds all 256 byte values',
                 message: statusName(exact.status) };
    }
    if (exact.length <= block.stored) {
        return { fits: true, text: `fits: the exact block, ${hex(exact.length)} of ` +
                 `${hex(block.stored)} bytes (${block.stored - exact.length} to spare)` };
    }
    const smallest = blockLength(data, 1);
    if (smallest.length <= block.stored) {
        return { fits: true, text: `fits as the smallest block: ${hex(smallest.length)} of ` +
                 `${hex(block.stored)} bytes (the exact block has ${hex(exact.length)})` };
    }
    return { fits: false, message: 'Fit error',
             text: `does not fit: lacks ${smallest.length - block.stored} bytes (the old block has ` +
                   `${hex(block.stored)}, the exact block ${hex(exact.length)}, the smallest ` +
                   `${hex(smallest.length)})` };
}

async function replaceFrom(file) {
    if (!state.current || !file) {
        return;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    const status = $('replace-status');
    let data;
    const name = file.name.toLowerCase();
    if (name.endsWith('.png')) {
        const s = tileSettings();
        const palette = chosenPalette();
        if (palette && palette.refusal) {
            say(status, `${palette.refusal}\nPalette error`, 'refusal');
            return;
        }
        const read = tilesOfPng(bytes, s.bpp, s.tall, palette ? palette.rgb : null);
        if (!read.bytes) {
            say(status, `${file.name}: ${read.detail ? read.detail + '\n' : ''}${read.message}`,
                'refusal');
            return;
        }
        data = read.bytes;
    } else if (name.endsWith('.txt')) {
        if (!textSupport() || !state.table) {
            say(status, `${file.name}: text is read through a table file: load one in the Text ` +
                'view first', 'refusal');
            return;
        }
        const read = insertText(state.table.pointer, bytes, file.name);
        if (!read.bytes) {
            say(status, read.refusal, 'refusal');
            return;
        }
        data = read.bytes;
    } else {
        data = bytes;
    }
    const block = state.current.block;
    const fit = fitOf(block, data);
    state.edits.push({ offset: block.offset, data, source: file.name, fit });
    say(status, `${file.name}: ${data.length} bytes; ${fit.text}` +
        (fit.message ? `\n${fit.message}` : ''), fit.fits ? 'good' : 'refusal');
    editsChanged();
    renderViews();
}

// ---- Edits and the build -------------------------------------------------------------------

// The edits that count: the last one made at each offset.
function effectiveEdits() {
    const byOffset = new Map();
    for (const e of state.edits) {
        byOffset.set(e.offset, e);
    }
    return [...byOffset.values()].sort((a, b) => a.offset - b.offset);
}

function editsChanged() {
    const list = $('edit-list');
    list.textContent = '';
    state.edits.forEach((e, i) => {
        const li = document.createElement('li');
        const text = document.createElement('span');
        text.textContent = `${hex(e.offset)}: ${e.source}, ${e.data.length} bytes; ${e.fit.text}`;
        if (!e.fit.fits) {
            text.className = 'refusal';
        }
        const undo = document.createElement('button');
        undo.type = 'button';
        undo.textContent = 'Undo';
        undo.setAttribute('aria-label', `Undo the edit of ${hex(e.offset)} from ${e.source}`);
        undo.addEventListener('click', () => {
            state.edits.splice(i, 1);
            editsChanged();
            renderViews();
            $('edits-heading').focus();
        });
        li.append(text, ' ', undo);
        list.appendChild(li);
    });
    $('edits-empty').hidden = state.edits.length > 0;
    $('undo-button').disabled = state.edits.length === 0;
    $('build-button').disabled = state.edits.length === 0;
    $('build-output').textContent = '';
    $('downloads').textContent = '';
}

// Of several failures the one to put right first names the message, as --pack orders them.
const FAILURE_ORDER = ['Verify error', 'Edit error', 'Offset error', 'Header error', 'Fit error'];

function showRefusal(lines, message) {
    const out = $('build-output');
    out.textContent = '';
    const pre = document.createElement('pre');
    pre.className = 'refusal';
    pre.setAttribute('role', 'alert');
    pre.textContent = lines.concat([message]).join('\n');
    out.appendChild(pre);
}

function sameBytes(a, b) {
    return a.length === b.length && a.every((v, i) => v === b[i]);
}

async function build() {
    const edits = effectiveEdits();
    $('downloads').textContent = '';
    say($('build-output'), 'Building…');
    await new Promise((resolve) => setTimeout(resolve, 0));
    const started = performance.now();
    const built = rebuild(state.image, edits, $('exact-only').checked);
    if (built.status !== OK) {
        const failed = built.results.filter((r) => r.status !== OK);
        const names = failed.map((r) => statusName(r.status));
        const message = FAILURE_ORDER.find((n) => names.includes(n)) || statusName(built.status);
        showRefusal(failed.map((r) => `${hex(r.offset)}: ${r.reason}`), message);
        return;
    }
    // Every edit read back from the new image before anything is offered.
    const target = resident(built.image);
    try {
        for (let i = 0; i < edits.length; ++i) {
            const back = decompressAt(target, built.results[i].newOffset);
            if (!sameBytes(back, edits[i].data)) {
                showRefusal(
                    [`${hex(edits[i].offset)}: the new block does not read back as its data`],
                    'Verify error');
                return;
            }
        }
    } finally {
        target.release();
    }
    const bps = makePatch(M._vorlane_gbc_make_bps, state.image, built.image);
    if (!bps.bytes) {
        showRefusal(['the BPS patch could not be made'], statusName(bps.status));
        return;
    }
    const ips = makePatch(M._vorlane_gbc_make_ips, state.image, built.image);
    const seconds = (performance.now() - started) / 1000;
    window.vorlaneLastBuild = { seconds, edits: edits.length };
    const out = $('build-output');
    out.textContent = '';
    const table = document.createElement('table');
    table.innerHTML = '<caption>Changed blocks</caption><thead><tr><th scope="col">Offset</th>' +
        '<th scope="col">Old</th><th scope="col">New</th><th scope="col">Size</th>' +
        '<th scope="col">Block</th></tr></thead>';
    const body = document.createElement('tbody');
    let spare = 0;
    let changed = 0;
    built.results.forEach((r, i) => {
        if (r.fate === 0) {
            return;
        }
        ++changed;
        spare += Math.max(0, r.oldStored - r.newStored);
        const tr = document.createElement('tr');
        for (const text of [hex(r.offset), hex(r.oldStored), hex(r.newStored),
                            hex(edits[i].data.length), FATE_TEXT[r.fate]]) {
            const td = document.createElement('td');
            td.textContent = text;
            tr.appendChild(td);
        }
        body.appendChild(tr);
    });
    table.appendChild(body);
    const summary = document.createElement('p');
    summary.textContent = `${edits.length} edit${edits.length === 1 ? '' : 's'}, ${changed} changed, ` +
        `${spare} bytes to spare in ` +
        `the changed slots, checksum: ${CHECKSUM_TEXT[built.summary.checksum]}. Every edit read ` +
        `back from the new image (${seconds.toFixed(2)} s).`;
    out.append(summary, table);
    const downloads = $('downloads');
    const offer = (label, bytes, name) => {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = `${label} (${name}, ${bytes.length} bytes)`;
        button.dataset.download = name;
        button.addEventListener('click', () => offerDownload(bytes, name));
        downloads.appendChild(button);
    };
    const ext = (state.name.match(/\.[^.]*$/) || ['.gbc'])[0];
    offer('Download the new image', built.image, `${baseName()}-edited${ext}`);
    offer('Download the BPS patch', bps.bytes, `${baseName()}.bps`);
    if (ips.bytes) {
        offer('Download the IPS patch', ips.bytes, `${baseName()}.ips`);
    } else {
        const note = document.createElement('p');
        note.textContent = 'IPS patches hold images of at most 16 MiB: use the BPS patch.';
        downloads.appendChild(note);
    }
}

// ---- Opening an image ----------------------------------------------------------------------

async function openImage(file) {
    if (!file) {
        return;
    }
    if (state.scanning) {
        cancelScan();
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (state.image) {
        state.image.release();
        state.image = null;
    }
    state.name = file.name;
    state.image = resident(bytes);
    state.blocks = [];
    state.edits = [];
    state.current = null;
    $('block-section').hidden = true;
    editsChanged();
    renderBlocks();
    const at = state.image.at;
    const header = (() => {
        return {
            valid: M._vorlane_gbc_header_valid(at, bytes.length) !== 0,
            checksum: M._vorlane_gbc_global_checksum_valid(at, bytes.length) !== 0,
            crc: M._vorlane_gbc_crc32(at, bytes.length) >>> 0,
        };
    })();
    const headerText = header.valid
        ? `cartridge header valid, global checksum ${header.checksum ? 'right' : 'wrong'}`
        : 'no valid cartridge header';
    say($('image-info'), `${file.name}: ${bytes.length} bytes, CRC-32 ` +
        `0x${header.crc.toString(16).padStart(8, '0')}, ${headerText}.`);
    $('scan-button').disabled = false;
    await scan();
}

// ---- Wiring --------------------------------------------------------------------------------

function wire() {
    $('image-file').addEventListener('change', (e) => openImage(e.target.files[0]));
    const drop = $('drop');
    document.addEventListener('dragover', (e) => {
        e.preventDefault();
        drop.classList.add('over');
    });
    document.addEventListener('dragleave', (e) => {
        if (!e.relatedTarget) {
            drop.classList.remove('over');
        }
    });
    document.addEventListener('drop', (e) => {
        e.preventDefault();
        drop.classList.remove('over');
        if (e.dataTransfer.files.length) {
            openImage(e.dataTransfer.files[0]);
        }
    });
    $('scan-form').addEventListener('submit', (e) => {
        e.preventDefault();
        scan();
    });
    $('cancel-button').addEventListener('click', cancelScan);
    $('filter').addEventListener('input', renderBlocks);
    $('kind-filter').addEventListener('change', renderBlocks);
    for (const button of document.querySelectorAll('#block-table th button')) {
        button.addEventListener('click', () => {
            const key = button.dataset.key;
            state.sortUp = state.sortKey === key ? !state.sortUp : true;
            state.sortKey = key;
            renderBlocks();
        });
    }
    const rows = $('block-rows');
    rows.addEventListener('click', (e) => {
        const tr = e.target.closest('tr');
        if (tr) {
            rowOpened(tr);
        }
    });
    rows.addEventListener('keydown', (e) => {
        const tr = e.target.closest('tr');
        if (!tr) {
            return;
        }
        if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            rowOpened(tr);
        } else if (e.key === 'ArrowDown' && tr.nextElementSibling) {
            e.preventDefault();
            tr.nextElementSibling.focus();
        } else if (e.key === 'ArrowUp' && tr.previousElementSibling) {
            e.preventDefault();
            tr.previousElementSibling.focus();
        }
    });
    const tabs = [...document.querySelectorAll('[role=tab]')];
    for (const tab of tabs) {
        tab.addEventListener('click', () => selectTab(tab.id.replace('tab-', '')));
        tab.addEventListener('keydown', (e) => {
            const i = tabs.indexOf(tab);
            const next = e.key === 'ArrowRight' ? tabs[(i + 1) % tabs.length]
                : e.key === 'ArrowLeft' ? tabs[(i + tabs.length - 1) % tabs.length] : null;
            if (next) {
                e.preventDefault();
                selectTab(next.id.replace('tab-', ''));
                next.focus();
            }
        });
    }
    for (const id of ['bpp', 'tile-width', 'tall', 'zoom', 'palette']) {
        $(id).addEventListener('input', renderViews);
        $(id).addEventListener('change', renderViews);
    }
    $('palette-file').addEventListener('change', async (e) => {
        const file = e.target.files[0];
        if (!file) {
            return;
        }
        const p = paletteOfFile(new Uint8Array(await file.arrayBuffer()));
        if (p.rgb) {
            paletteFromFile = p.rgb;
            paletteFileName = file.name;
            $('palette').value = '';
            renderViews();
        } else {
            say($('tiles-status'), `${file.name}: ${p.detail}\nPalette error`, 'refusal');
        }
        e.target.value = '';
    });
    $('save-bin').addEventListener('click', saveBin);
    $('save-png').addEventListener('click', savePng);
    $('save-txt').addEventListener('click', saveTxt);
    $('table-file').addEventListener('change', async (e) => {
        if (e.target.files[0]) {
            await loadTable(e.target.files[0]);
        }
        e.target.value = '';
    });
    $('replace-file').addEventListener('change', async (e) => {
        await replaceFrom(e.target.files[0]);
        e.target.value = '';
    });
    $('undo-button').addEventListener('click', () => {
        state.edits.pop();
        editsChanged();
        renderViews();
    });
    $('build-button').addEventListener('click', build);
    $('exact-only').addEventListener('change', () => {
        $('build-output').textContent = '';
        $('downloads').textContent = '';
    });
}

async function main() {
    wire();
    M = await createVorlane();
    const layout = M._web_layout();
    L = {};
    LAYOUT_NAMES.forEach((name, i) => {
        L[name] = u32(layout + 4 * i);
    });
    if (L.size_t !== 4) {
        throw new Error('the page reads the module as wasm32');
    }
    startScanWorker();
    $('table-file').disabled = !textSupport();
    $('version').textContent = `vorlane_gbc ${M.UTF8ToString(M._vorlane_gbc_version_string())}, ` +
        'running in this page.';
    document.body.dataset.ready = 'true';
    window.vorlaneReadyAt = performance.now();
}

main().catch((error) => {
    say($('image-info'), `The page could not start: ${error.message}`, 'refusal');
});
