#!/usr/bin/env python3
"""Writes a tiny llama-architecture GGUF model with random weights from a fixed seed.

Usage: tiny_model.py OUT.gguf  (with the gguf package of llama.cpp's gguf-py on PYTHONPATH)

Two layers of width 64 and a vocabulary of a few hundred tokens with byte fallback, so any text
tokenizes. Its answers are gibberish; what matters is that they stream and end: hidden dimension 0
holds the same value through every layer, and only the end-of-turn token reads it, so that token
keeps a steady share of the probability (about one step in ten ends the answer).
"""
import sys

import numpy as np
import gguf

WIDTH, LAYERS, HEADS, FF, CONTEXT = 64, 2, 4, 128, 2048
SEED = 20240601


def vocabulary():
    tokens = [b"<unk>", b"<s>", b"</s>"]
    types = [gguf.TokenType.UNKNOWN, gguf.TokenType.CONTROL, gguf.TokenType.CONTROL]
    for b in range(256):
        tokens.append(f"<0x{b:02X}>".encode())
        types.append(gguf.TokenType.BYTE)
    words = [" " + w for w in "the a of to and in is it you that he was for on are with as his they be at one have this".split()]
    pieces = list("abcdefghijklmnopqrstuvwxyz") + words + [":", ".", ",", "\n", "user", "assistant", "system"]
    for p in pieces:
        tokens.append(p.replace(" ", "\u2581").encode())
        types.append(gguf.TokenType.NORMAL)
    scores = [0.0] * 259 + [-float(i) for i in range(len(pieces))]
    return tokens, scores, types


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(SEED)
    tokens, scores, types = vocabulary()
    vocab = len(tokens)
    eos = 2

    w = gguf.GGUFWriter(out, "llama")
    w.add_name("vantreel-tiny")
    w.add_context_length(CONTEXT)
    w.add_embedding_length(WIDTH)
    w.add_block_count(LAYERS)
    w.add_feed_forward_length(FF)
    w.add_head_count(HEADS)
    w.add_head_count_kv(HEADS)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_rope_dimension_count(WIDTH // HEADS)
    w.add_vocab_size(vocab)
    w.add_file_type(gguf.LlamaFileType.ALL_F32)
    w.add_tokenizer_model("llama")
    w.add_token_list(tokens)
    w.add_token_scores(scores)
    w.add_token_types(types)
    w.add_bos_token_id(1)
    w.add_eos_token_id(eos)
    w.add_unk_token_id(0)
    w.add_add_bos_token(True)
    w.add_add_eos_token(False)
    w.add_chat_template(
        "{% for m in messages %}{{ m['role'] }}: "
        "{% if m['content'] is string %}{{ m['content'] }}{% else %}"
        "{% for part in m['content'] %}{% if part['type'] == 'text' %}{{ part['text'] }}{% endif %}{% endfor %}"
        "{% endif %}\n{% endfor %}{% if add_generation_prompt %}assistant:{% endif %}")

    def rand(*shape, scale):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    # Dimension 0 dominates the residual stream and no layer writes into it, so after the last
    # norm it reads about sqrt(WIDTH) whatever came before; small layer weights keep it so.
    embed = rand(vocab, WIDTH, scale=0.1)
    embed[:, 0] = 8.0
    w.add_tensor("token_embd.weight", embed)
    for i in range(LAYERS):
        p = f"blk.{i}."
        w.add_tensor(p + "attn_norm.weight", np.ones(WIDTH, dtype=np.float32))
        for name in ("attn_q", "attn_k", "attn_v"):
            w.add_tensor(p + name + ".weight", rand(WIDTH, WIDTH, scale=0.05))
        out_proj = rand(WIDTH, WIDTH, scale=0.05)
        out_proj[0, :] = 0.0
        w.add_tensor(p + "attn_output.weight", out_proj)
        w.add_tensor(p + "ffn_norm.weight", np.ones(WIDTH, dtype=np.float32))
        w.add_tensor(p + "ffn_gate.weight", rand(FF, WIDTH, scale=0.05))
        w.add_tensor(p + "ffn_up.weight", rand(FF, WIDTH, scale=0.05))
        down = rand(WIDTH, FF, scale=0.05)
        down[0, :] = 0.0
        w.add_tensor(p + "ffn_down.weight", down)
    w.add_tensor("output_norm.weight", np.ones(WIDTH, dtype=np.float32))
    # Other tokens ignore the held dimension and get logits of a small spread; the end of turn
    # reads only it, at a level worth about a tenth of the probability at the usual temperatures.
    head = rand(vocab, WIDTH, scale=0.25)
    head[:, 0] = 0.0
    head[eos, :] = 0.0
    head[eos, 0] = 2.6 / np.sqrt(WIDTH)
    # Never written: unknown, start of text, and the byte tokens (input only: a lone byte is no
    # valid UTF-8, which the server's answer parser refuses).
    for never in range(0, 259):
        if never == eos:
            continue
        head[never, :] = 0.0
        head[never, 0] = -50.0 / np.sqrt(WIDTH)
    w.add_tensor("output.weight", head)

    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


if __name__ == "__main__":
    main()
