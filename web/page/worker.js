// The scan's worker. A page opened from the disk may not start a worker from a file, so the page
// makes it from its own text: this function and the module's factory (vorlane_gbc.js, whose wasm
// is inlined), turned back into source (see startScanWorker in app.js).
//
// Messages in: {image: ArrayBuffer, minSize, maxRatio, all}. Out: {ready}, {progress: [done,
// total]}, then {blocks: Uint32Array of offset, stored, size, code per block, kinds: Uint8Array of
// indices into BLOCK_KINDS (kinds.js), examined, exact, seconds} or {refused: status name}. Cancelling ends the worker itself (a scan holds its thread until it
// is done), so it scans once.
function vorlaneScanWorker(scope, createVorlane, guessBlockKind, BLOCK_KINDS) {
    'use strict';
    let lastPosted = 0;
    const moduleReady = createVorlane({
        onScanProgress(done, total) {
            const now = Date.now();
            if (now - lastPosted >= 50 || done === total) {
                lastPosted = now;
                scope.postMessage({ progress: [done, total] });
            }
        },
    });
    moduleReady.then(() => scope.postMessage({ ready: true }));
    scope.onmessage = async (event) => {
        const M = await moduleReady;
        const { image, minSize, maxRatio, all } = event.data;
        const bytes = new Uint8Array(image);
        const at = M._malloc(Math.max(1, bytes.length));
        const result = M._malloc(32);
        if (!at || !result) {
            scope.postMessage({ refused: 'Out of memory' });
            return;
        }
        M.HEAPU8.set(bytes, at);
        const started = performance.now();
        const status = M._web_scan(at, bytes.length, minSize, maxRatio, all ? 1 : 0, result);
        const seconds = (performance.now() - started) / 1000;
        if (status !== 0) {
            scope.postMessage({ refused: M.UTF8ToString(M._vorlane_gbc_status_name(status)) });
            M._free(at);
            M._free(result);
            return;
        }
        // vorlane_gbc_scan_result on wasm32: blocks (4), count (4), offsets_examined (8),
        // exact_blocks (8); a found block is 16 bytes: offset, stored_length, size, code.
        const view = new DataView(M.HEAPU8.buffer);
        const blocksAt = view.getUint32(result, true);
        const count = view.getUint32(result + 4, true);
        const examined = Number(view.getBigUint64(result + 8, true));
        const exact = Number(view.getBigUint64(result + 16, true));
        const blocks = new Uint32Array(count * 4);
        for (let i = 0; i < count; ++i) {
            const b = blocksAt + 16 * i;
            blocks[4 * i] = view.getUint32(b, true);
            blocks[4 * i + 1] = view.getUint32(b + 4, true);
            blocks[4 * i + 2] = view.getUint32(b + 8, true);
            blocks[4 * i + 3] = view.getUint8(b + 12);
        }
        M._vorlane_gbc_scan_result_free(result);
        M._free(result);
        // What each block seems to hold, guessed here so that the page stays free meanwhile.
        const kinds = new Uint8Array(count);
        const out = M._malloc(65536);
        const produced = M._malloc(4);
        for (let i = 0; i < count; ++i) {
            M._vorlane_gbc_decompress(at, bytes.length, blocks[4 * i], out, 65536, produced);
            const size = new DataView(M.HEAPU8.buffer).getUint32(produced, true);
            kinds[i] = BLOCK_KINDS.indexOf(guessBlockKind(M.HEAPU8.subarray(out, out + size)));
        }
        M._free(out);
        M._free(produced);
        M._free(at);
        scope.postMessage({ blocks, kinds, examined, exact, seconds }, [blocks.buffer, kinds.buffer]);
    };
}
