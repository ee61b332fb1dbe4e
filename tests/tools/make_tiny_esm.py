"""Write a small ESM-2 model with random weights in the model hub's folder
layout (config, safetensors weights, vocabulary), for the embedding tool's
tests: the same architecture and loading code as the real models, a few
thousand weights.

    python make_tiny_esm.py FOLDER
"""

import os
import sys

import torch
from transformers import EsmConfig, EsmModel, EsmTokenizer

# The ESM-2 vocabulary, in its order.
VOCAB = ["<cls>", "<pad>", "<eos>", "<unk>", "L", "A", "G", "V", "S", "E", "R", "T", "I", "D",
         "P", "K", "Q", "N", "F", "Y", "M", "H", "W", "C", "X", "B", "U", "Z", "O", ".", "-",
         "<null_1>", "<mask>"]


def main(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vocab.txt"), "w") as handle:
        handle.write("\n".join(VOCAB) + "\n")
    torch.manual_seed(1)
    config = EsmConfig(vocab_size=len(VOCAB), hidden_size=8, num_hidden_layers=2,
                       num_attention_heads=2, intermediate_size=16,
                       max_position_embeddings=1026, pad_token_id=1, mask_token_id=32,
                       position_embedding_type="rotary", token_dropout=True,
                       emb_layer_norm_before=False)
    EsmModel(config, add_pooling_layer=False).save_pretrained(folder, safe_serialization=True)
    EsmTokenizer(os.path.join(folder, "vocab.txt")).save_pretrained(folder)


if __name__ == "__main__":
    main(sys.argv[1])
