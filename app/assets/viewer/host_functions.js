// Saving and export for the viewer page. The studio chooses and holds every target file: the page
// only hands over bytes, as Base64 text in chunks, and says how many chunks and bytes to expect.
(function () {
  const SAVE_CHUNK_SIZE = 1048576;

  function bytesOf(data) {
    if (data instanceof Uint8Array) return data;
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return new Uint8Array(data);
  }

  // Built from slices of 10000 bytes, so no call gets a whole chunk as arguments.
  window.arrayBufferToBase64Optimized = function (buffer) {
    const bytes = bytesOf(buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 10000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 10000));
    }
    return btoa(text);
  };

  async function ask(name, args) {
    try {
      return (await window.hostCall.apply(null, [name].concat(args))) === true;
    } catch (error) {
      console.error(name + ' failed: ' + error);
      return false;
    }
  }

  window.prepareHostExport = function (fileName, type, chunks, totalSize) {
    return ask('prepareHostExportHandler', [fileName, type, chunks, totalSize]);
  };
  window.sendHostExportChunk = function (index, bytes) {
    try {
      return ask('exportChunkHandler', [index, window.arrayBufferToBase64Optimized(bytes)]);
    } catch (error) {
      console.error('exportChunkHandler failed: ' + error);
      return Promise.resolve(false);
    }
  };
  window.finalizeHostExport = function () {
    return ask('finalizeExportHandler', []);
  };

  window.hostStartFileTransfer = async function () {
    const data = window.hostPendingFileData;
    if (!data) {
      console.log('Missing data or file path for transfer');
      return false;
    }
    try {
      const chunks = Math.max(1, Math.ceil(data.length / SAVE_CHUNK_SIZE));
      for (let i = 0; i < chunks; i += 1) {
        const text = window.arrayBufferToBase64Optimized(data.subarray(i * SAVE_CHUNK_SIZE, (i + 1) * SAVE_CHUNK_SIZE));
        if (!await ask('transferFileChunk', [i, text, i === chunks - 1])) {
          console.log('Failed to transfer chunk ' + i);
          return false;
        }
      }
      window.hostPendingFileData = null;
      return true;
    } catch (error) {
      console.error('File transfer failed: ' + error);
      return false;
    }
  };

  async function saveFile(data, fileName, type) {
    try {
      const bytes = bytesOf(data);
      const chunks = Math.max(1, Math.ceil(bytes.length / SAVE_CHUNK_SIZE));
      if (!await ask('saveFile', [fileName, type, chunks, bytes.length])) return false;
      window.hostPendingFileData = bytes;
      return await window.hostStartFileTransfer();
    } catch (error) {
      console.error('Save failed: ' + error);
      return false;
    }
  }
  window.hostFileHandler = {
    saveFile: saveFile,
    exportFile: function (type, data, fileName) { return saveFile(data, fileName, 'application/octet-stream'); },
  };
})();
